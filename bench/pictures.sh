#!/usr/bin/env bash
# The pictures' benchmark: `--pictures` runs of this build against another
# (COMPARE, say the build before libspng), by turns (A B, B A, ...) so that
# the drift of a busy machine falls on both alike, with -j 1 and with the
# default jobs, and the peak memory of each against its bound: jobs x the
# largest picture as RGBA + 32 MB. On two trees: a stand-in for a tree of
# real tile files (24 files, 7.5 MB, of the generator's realistic shape)
# and benchmark tree a of bench/run.sh. Each run draws in a palette; this
# build also with two and three, each a view of every picture (targets:
# one palette at most 1.3 x COMPARE's time with one, each further palette
# at most +0.3 x). Not part of the test suite.
#   COMPARE=/path/to/dt1census bench/pictures.sh [--quick] [ROUNDS]
#   (--quick: tree a a tenth of the size; ROUNDS: 5 by default; ONLY=real
#   or ONLY=a runs on that tree alone)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/scripts/deps.sh"
install_missing "${build_packages[@]}" time python3 file

. "$here/bench/common.sh"
ours="$build/dt1census"
theirs="${COMPARE:-}"
real="$trees/pictures-real-24"
[ -d "$real/data" ] || "$build/dt1_tree_gen" --out "$real" --megabytes 8 --files 24 --dirs 4 --seed 7 >/dev/null

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
# Three palettes of distinct colours, the same every time.
for n in 1 2 3; do
    python3 -c "import sys; sys.stdout.buffer.write(bytes((i * (30 + 7 * $n) + 11 * $n) % 256 for i in range(768)))" > "$out/p$n.pal"
done
cpus=$(nproc)
default_jobs=$(( cpus < 16 ? cpus : 16 ))
echo "== machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), $cpus CPUs; default jobs $default_jobs; $rounds rounds"
chosen=("$real" "$a")
[ "${ONLY:-}" = real ] && chosen=("$real")
[ "${ONLY:-}" = a ] && chosen=("$a")
for tree in "${chosen[@]}"; do
    cd "$tree"
    echo "== $(basename "$tree"): $(du -sh data | cut -f1) in $(find data -type f | wc -l) files"
    for jobs in 1 "$default_jobs"; do
        python3 - "$rounds" "$jobs" "$out" "$ours" ${theirs:+"$theirs"} <<'PY'
import os, re, shutil, statistics, subprocess, sys
rounds, jobs, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
pal = lambda n: sum((["--palette", os.path.join(out, f"p{i}.pal")] for i in range(1, n + 1)), [])
builds = {"ours": (sys.argv[4], pal(1)), "ours, 2 palettes": (sys.argv[4], pal(2)),
          "ours, 3 palettes": (sys.argv[4], pal(3))}
if len(sys.argv) > 5:
    builds["compare"] = (sys.argv[5], pal(1))
times = {k: [] for k in builds}
peak = {k: 0 for k in builds}
for i in range(rounds):
    order = list(builds.items())
    for key, (exe, palettes) in order if i % 2 == 0 else reversed(order):
        pics = os.path.join(out, key.replace(" ", "_").replace(",", ""))
        shutil.rmtree(pics, ignore_errors=True)
        r = subprocess.run(["/usr/bin/time", "-f", "%e %M", exe, "-j", str(jobs), "--pictures", pics] + palettes,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        seconds, kb = r.stderr.strip().splitlines()[-1].split()
        times[key].append(float(seconds))
        peak[key] = max(peak[key], int(kb))
# The largest picture, as RGBA: from the PNG headers of our last run.
largest = 0
for root, _, files in os.walk(os.path.join(out, "ours")):
    for f in files:
        if f.endswith(".png"):
            with open(os.path.join(root, f), "rb") as png:
                head = png.read(24)
            largest = max(largest, int.from_bytes(head[16:20], "big") * int.from_bytes(head[20:24], "big") * 4)
bound = jobs * largest / 2**20 + 32
line = f"   -j {jobs}: ours {statistics.median(times['ours']):.3f} s, peak {peak['ours'] / 1024:.0f} MB (bound {bound:.0f} MB)"
for extra in ("ours, 2 palettes", "ours, 3 palettes"):
    line += f"; {extra[6:]} {statistics.median(times[extra]):.3f} s, peak {peak[extra] / 1024:.0f} MB"
if "compare" in builds:
    t = statistics.median(times["compare"])
    line += f"; compare {t:.3f} s, peak {peak['compare'] / 1024:.0f} MB; over compare: " + ", ".join(
        f"{statistics.median(times[k]) / t:.2f}" for k in ("ours", "ours, 2 palettes", "ours, 3 palettes"))
print(line)
PY
    done
    rm -f dt1_pixels_count.txt dt1_act_problem.txt
done
