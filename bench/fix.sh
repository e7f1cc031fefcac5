#!/usr/bin/env bash
# The fixing benchmark: a `--fix` run over benchmark tree a with a palette,
# against what it replaces: a plain run, then copying each act-colour file
# with cp, one after the other. By turns (A B, B A, ...), so that the drift
# of a busy machine falls on both alike; the target is a fixing run no
# slower than the two together. Then `--fix-in-place` against `--fix`
# (target: at most 1.5x), each round in a fresh hard-linked copy of the tree,
# which the in-place fix replaces file by file and so leaves tree a as it
# is. Not part of the test suite.
#   bench/fix.sh [--quick] [ROUNDS]   (--quick: tree a a tenth of the size; ROUNDS: 5)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/scripts/deps.sh"
install_missing "${build_packages[@]}" python3

. "$here/bench/common.sh"

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
# A palette of distinct colours, the same every time.
python3 -c "import sys; sys.stdout.buffer.write(bytes((i * 37 + 11) % 256 for i in range(768)))" > "$out/game.pal"
cd "$a"
"$build/dt1census" -q --json "$out/files.json" >/dev/null
python3 - "$out/files.json" > "$out/act-files" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    o = json.loads(line)
    if o["type"] == "file" and o.get("act_pixels", 0) > 0:
        print(o["path"])
PY
echo "== machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), $(nproc) CPUs; $rounds rounds"
echo "== $(basename "$a"): $(du -sh data | cut -f1), $(wc -l < "$out/act-files") act-colour files to fix"
python3 - "$rounds" "$out" "$build/dt1census" <<'PY'
import os, shutil, statistics, subprocess, sys, time
rounds, out, exe = int(sys.argv[1]), sys.argv[2], sys.argv[3]
act = [l.rstrip("\n") for l in open(os.path.join(out, "act-files"))]
def fixing():
    shutil.rmtree(os.path.join(out, "fixed"), ignore_errors=True)
    subprocess.run([exe, "-q", "--fix", os.path.join(out, "fixed"), "--palette", os.path.join(out, "game.pal")],
                   check=True, stdout=subprocess.DEVNULL)
def plain_and_cp():
    shutil.rmtree(os.path.join(out, "copied"), ignore_errors=True)
    subprocess.run([exe, "-q"], check=True, stdout=subprocess.DEVNULL)
    for path in act:
        target = os.path.join(out, "copied", path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        subprocess.run(["cp", path, target], check=True)
work = os.path.join(out, "work")
def fresh_work():
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    subprocess.run(["cp", "-al", "data", os.path.join(work, "data")], check=True)
def in_place():
    subprocess.run([exe, "-q", "--fix-in-place", os.path.join(out, "backup"), "--palette", os.path.join(out, "game.pal")],
                   check=True, stdout=subprocess.DEVNULL, cwd=work)
def in_place_ready():
    fresh_work()
    shutil.rmtree(os.path.join(out, "backup"), ignore_errors=True)
runs = {"fix": fixing, "plain + cp": plain_and_cp, "fix in place": in_place}
ready = {"fix in place": in_place_ready}
times = {k: [] for k in runs}
for i in range(rounds):
    order = list(runs.items())
    for key, run in order if i % 2 == 0 else reversed(order):
        if key in ready: ready[key]()
        start = time.perf_counter()
        run()
        times[key].append(time.perf_counter() - start)
f, p = statistics.median(times["fix"]), statistics.median(times["plain + cp"])
ip = statistics.median(times["fix in place"])
print(f"   --fix {f:.3f} s, plain run + cp of each act-colour file {p:.3f} s (medians); fix / (plain + cp) = {f / p:.2f}")
print(f"   --fix-in-place {ip:.3f} s (median); in place / --fix = {ip / f:.2f}")
shutil.rmtree(work, ignore_errors=True)
PY
rm -f dt1_pixels_count.txt dt1_act_problem.txt dt1_act_fixed.txt
