#!/usr/bin/env bash
# The benchmarks: the census micro-benchmarks, then whole runs of dt1census
# on generated trees, timed warm with hyperfine beside the raw-read floor
# (find | xargs cat) and the plain implementation, with peak memory and the
# checksums of the reports. Not part of the test suite.
#   bench/run.sh [--quick]    (--quick: trees a tenth of the size)
# COMPARE=/path/to/another/dt1census adds that build to each comparison, and
# checks that its reports are the same. It ends with bench/pictures.sh and
# bench/fix.sh.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/scripts/deps.sh"
install_missing "${build_packages[@]}" libbenchmark-dev hyperfine time python3

scale=1
[ "${1:-}" = "--quick" ] && scale=10
build="$here/build-bench"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDT1CENSUS_TESTS=OFF -DDT1CENSUS_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

echo "== machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), $(nproc) CPUs for this process"
echo "== census of one file in memory"
"$build/bench/census_bench" --benchmark_min_time=1 2>/dev/null | grep BM_

trees="$here/bench-trees"
mkdir -p "$trees"
# name megabytes files dirs
specs=(
    "a $((1000 / scale)) $((2000 / scale)) 60"
    "a-half $((500 / scale)) $((1000 / scale)) 30"
    "b $((80 / scale)) $((20000 / scale)) $((400 / scale))"
    "b-half $((40 / scale)) $((10000 / scale)) $((200 / scale))"
)
for spec in "${specs[@]}"; do
    read -r name mb files dirs <<<"$spec"
    dir="$trees/v2-$name-$mb-$files-$dirs"
    [ -d "$dir/data" ] || "$build/dt1_tree_gen" --out "$dir" --megabytes "$mb" --files "$files" --dirs "$dirs" --seed 42 &
done
wait

results="$build/bench-results"
mkdir -p "$results"
cpus=$(nproc)
default_jobs=$(( cpus < 16 ? cpus : 16 ))
echo "== default jobs here: $default_jobs"
floor8="find data -type f -iname '*.dt1' -print0 | xargs -0 -P 8 -n 50 cat > /dev/null"
# The parallel floor: the files read with every CPU.
floorn="find data -type f -iname '*.dt1' -print0 | xargs -0 -P $cpus -n 50 cat > /dev/null"
for spec in "${specs[@]}"; do
    read -r name mb files dirs <<<"$spec"
    dir="$trees/v2-$name-$mb-$files-$dirs"
    echo "== tree $name: $(du -sh "$dir/data" | cut -f1) in $files files, $dirs directories"
    cd "$dir"
    hyperfine --warmup 2 --min-runs 5 --style none --export-json "$results/$name.json" \
        -n dt1census "$build/dt1census >/dev/null 2>&1" \
        -n j1 "$build/dt1census -j 1 >/dev/null 2>&1" \
        -n floor "find data -type f -iname '*.dt1' -print0 | xargs -0 cat > /dev/null" \
        -n floor8 "$floor8" \
        -n floorn "$floorn" \
        -n plain "$build/bench/plain_dt1census >/dev/null 2>&1" \
        ${COMPARE:+-n compare "$COMPARE >/dev/null 2>&1"} >/dev/null 2>&1
    /usr/bin/time -v "$build/dt1census" 2>"$results/$name.time" >/dev/null
    rss=$(grep "Maximum resident" "$results/$name.time" | awk '{print $NF}')
    largest=$(find data -type f -printf '%s\n' | sort -n | tail -1)
    sums=$(sha256sum dt1_pixels_count.txt dt1_act_problem.txt | cut -c1-16 | xargs)
    "$build/dt1census" -j 1 >/dev/null 2>&1
    j1_sums=$(sha256sum dt1_pixels_count.txt dt1_act_problem.txt | cut -c1-16 | xargs)
    "$build/bench/plain_dt1census" >/dev/null 2>&1
    plain_sums=$(sha256sum dt1_pixels_count.txt dt1_act_problem.txt | cut -c1-16 | xargs)
    compare_sums="$plain_sums"
    if [ -n "${COMPARE:-}" ]; then
        "$COMPARE" >/dev/null 2>&1
        compare_sums=$(sha256sum dt1_pixels_count.txt dt1_act_problem.txt | cut -c1-16 | xargs)
    fi
    cpu=$(awk -F': ' '/User time/ {u=$2} /System time/ {s=$2} /Elapsed/ {n=split($2, t, ":"); e=0; for (i=1; i<=n; i++) e=e*60+t[i]} END {printf "%.1f", (u+s)/e}' "$results/$name.time")
    python3 - "$results/$name.json" "$rss" "$largest" "$sums" "$plain_sums" "$compare_sums" "$default_jobs" "$j1_sums" "$cpu" "$cpus" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
rss_kb, largest, jobs = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[7])
print(f"   median dt1census {r['dt1census']:.3f} s, -j 1 {r['j1']:.3f} s, floor {r['floor']:.3f} s, 8-way floor {r['floor8']:.3f} s, {sys.argv[10]}-way floor {r['floorn']:.3f} s, plain {r['plain']:.3f} s")
print(f"   dt1census / floor = {r['dt1census'] / r['floor']:.2f}, dt1census / {sys.argv[10]}-way floor = {r['dt1census'] / r['floorn']:.2f}, -j 1 / floor = {r['j1'] / r['floor']:.2f}, dt1census / plain = {r['dt1census'] / r['plain']:.2f}")
print(f"   CPUs busy with {jobs} jobs: {sys.argv[9]} on average ((user + sys) / elapsed, one run)")
if "compare" in r:
    print(f"   compare {r['compare']:.3f} s, dt1census / compare = {r['dt1census'] / r['compare']:.2f} (both with the default jobs)")
# A worker's buffers are bounded whatever the largest file (the windows).
bound = jobs * 1 + 32
print(f"   peak RSS {rss_kb / 1024:.1f} MB with {jobs} jobs (largest file {largest / 1e6:.2f} MB; bound jobs x 1 MB + 32 MB = {bound:.1f} MB)")
same = "same as plain" if sys.argv[4] == sys.argv[5] else "DIFFERENT from plain: " + sys.argv[5]
print(f"   reports sha256 {sys.argv[4]} ({same})")
if sys.argv[8] != sys.argv[4]:
    print(f"   -j 1 reports DIFFER: {sys.argv[8]}")
if sys.argv[6] != sys.argv[5]:
    print(f"   compare's reports DIFFER: {sys.argv[6]}")
PY
    rm -f dt1_pixels_count.txt dt1_act_problem.txt
done

# Peak memory on a tree of one file of 100 MB (kept in the build's own
# directory), with the default jobs and with one.
big="$build/trees/one-100mb"
[ -d "$big/data" ] || "$build/dt1_tree_gen" --out "$big" --megabytes 210 --files 1 --dirs 1 --seed 42 >/dev/null
# Old, as the files of trees a and b are: a file written within 2 s of its
# read is read whole, to be read again and compared.
find "$big/data" -type f -exec touch -d '1 hour ago' {} +
echo "== one file of $(find "$big/data" -type f -printf '%s\n' | awk '{printf "%.1f MB", $1 / 1e6}')"
cd "$big"
for jobs in "$default_jobs" 1; do
    /usr/bin/time -v "$build/dt1census" -q -j "$jobs" 2>"$results/big.time" >/dev/null
    rss=$(grep "Maximum resident" "$results/big.time" | awk '{print $NF}')
    echo "   peak RSS $(awk -v r="$rss" 'BEGIN {printf "%.1f", r / 1024}') MB with -j $jobs (bound $((jobs + 32)) MB)"
done
rm -f dt1_pixels_count.txt dt1_act_problem.txt

# The memory cases, each against the bound jobs x 1 MB + 32 MB, with the
# default jobs, 6 and one (COMPARE beside this build): a tree of 8 large
# files, old, just written (read twice, to be compared) and dated an hour
# ahead (as a zip unpacked from a zone ahead leaves it: no more recent
# than an old one); and sparse files of 2.4 GB whose tables and pixel data
# lie 2 GB apart, either way round. The sparse files need a file system
# that holds holes.
large="$build/trees/large-$((800 / scale))"
[ -d "$large/data" ] || "$build/dt1_tree_gen" --out "$large" --megabytes $((800 / scale)) --files 8 --dirs 2 --seed 42 >/dev/null
far="$build/trees/far-apart"
if [ ! -d "$far/data" ]; then
    "$build/dt1_tree_gen" --out "$far/ahead" --megabytes 0.6 --files 6 --dirs 1 --seed 42 --far ahead >/dev/null
    "$build/dt1_tree_gen" --out "$far/behind" --megabytes 0.6 --files 6 --dirs 1 --seed 43 --far behind >/dev/null
    mkdir -p "$far/data"
    mv "$far/ahead/data" "$far/data/ahead" && mv "$far/behind/data" "$far/data/behind"
    rmdir "$far/ahead" "$far/behind"
fi
echo "== memory cases (peak RSS against jobs x 1 MB + 32 MB; one run each, warm)"
memory_case() {
    local what="$1" dir="$2" when="$3"
    cd "$dir"
    for jobs in "$default_jobs" 6 1; do
        for binary in "$build/dt1census" ${COMPARE:+"$COMPARE"}; do
            [ -n "$when" ] && find data -type f -exec touch -d "$when" {} +
            /usr/bin/time -v "$binary" -q -j "$jobs" 2>"$results/memory.time" >/dev/null || true
            rss=$(grep "Maximum resident" "$results/memory.time" | awk '{print $NF}')
            elapsed=$(grep "Elapsed" "$results/memory.time" | awk '{print $NF}')
            sums=$(sha256sum dt1_pixels_count.txt | cut -c1-16)
            awk -v w="$what" -v j="$jobs" -v r="$rss" -v e="$elapsed" -v s="$sums" \
                -v who="$([ "$binary" = "$build/dt1census" ] && echo this || echo compare)" 'BEGIN {
                bound = j + 32; mb = r / 1024
                printf "   %-34s -j %-2d %-7s peak %8.1f MB (bound %d MB, %s), %s s, report %s\n",
                       w, j, who, mb, bound, (mb <= bound ? "within" : "OVER"), e, s }'
        done
    done
    rm -f dt1_pixels_count.txt dt1_act_problem.txt
}
memory_case "8 large files, old" "$large" "1 hour ago"
memory_case "8 large files, just written" "$large" "now"
memory_case "8 large files, an hour ahead" "$large" "1 hour"
memory_case "12 sparse files of 2.4 GB, far apart" "$far" "1 hour ago"
find "$large/data" -type f -exec touch -d '1 hour ago' {} +

# -j 1 against COMPARE, run by turns (A B, B A, ...) so that the drift of a
# busy machine falls on both alike; hyperfine runs one command's runs together.
if [ -n "${COMPARE:-}" ]; then
    echo "== -j 1 against compare, by turns (warm, 20 rounds)"
    for spec in "${specs[0]}" "${specs[2]}"; do
        read -r name mb files dirs <<<"$spec"
        cd "$trees/v2-$name-$mb-$files-$dirs"
        python3 - "$name" "$build/dt1census" "$COMPARE" <<'PY'
import statistics, subprocess, sys, time
name, ours, theirs = sys.argv[1], [sys.argv[2], "-j", "1"], [sys.argv[3], "-j", "1"]
times = {"ours": [], "theirs": []}
for i in range(20):
    order = [("ours", ours), ("theirs", theirs)]
    for key, cmd in order if i % 2 == 0 else reversed(order):
        start = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times[key].append(time.perf_counter() - start)
o, t = statistics.median(times["ours"]), statistics.median(times["theirs"])
print(f"   tree {name}: -j 1 {o:.3f} s, compare -j 1 {t:.3f} s (medians), -j 1 / compare = {o / t:.2f}")
PY
        rm -f dt1_pixels_count.txt dt1_act_problem.txt
    done
fi

# Tree a, warm, by the number of jobs.
read -r name mb files dirs <<<"${specs[0]}"
cd "$trees/v2-$name-$mb-$files-$dirs"
echo "== tree a by jobs (warm)"
hyperfine --warmup 2 --min-runs 5 --style none --export-json "$results/jobs.json" \
    -n 1 "$build/dt1census -j 1 >/dev/null 2>&1" -n 2 "$build/dt1census -j 2 >/dev/null 2>&1" \
    -n 4 "$build/dt1census -j 4 >/dev/null 2>&1" -n 8 "$build/dt1census -j 8 >/dev/null 2>&1" \
    -n floor "find data -type f -iname '*.dt1' -print0 | xargs -0 cat > /dev/null" >/dev/null 2>&1
python3 - "$results/jobs.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
for j in "1", "2", "4", "8":
    print(f"   -j {j}: {r[j]:.3f} s, {r[j] / r['floor']:.2f} x floor, speed-up {r['1'] / r[j]:.2f}")
PY

# Cold: the page cache dropped before every run of every command.
echo "== tree a cold"
if [ "$(id -u)" -eq 0 ] && [ -w /proc/sys/vm/drop_caches ]; then
    drop="sync; echo 3 > /proc/sys/vm/drop_caches"
    hyperfine --min-runs 5 --style none --prepare "$drop" --export-json "$results/cold.json" \
        -n dt1census "$build/dt1census >/dev/null 2>&1" \
        -n floor "find data -type f -iname '*.dt1' -print0 | xargs -0 cat > /dev/null" \
        -n floor8 "$floor8" -n floorn "$floorn" >/dev/null 2>&1
    python3 - "$results/cold.json" "$cpus" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"   median dt1census {r['dt1census']:.3f} s, one-way floor {r['floor']:.3f} s, 8-way floor {r['floor8']:.3f} s, {sys.argv[2]}-way floor {r['floorn']:.3f} s")
print(f"   dt1census / 8-way floor = {r['dt1census'] / r['floor8']:.2f}, dt1census / {sys.argv[2]}-way floor = {r['dt1census'] / r['floorn']:.2f}")
PY
else
    echo "   skipped: dropping the page cache needs root"
fi
rm -f dt1_pixels_count.txt dt1_act_problem.txt

# The pictures and the fixing, each against what it is measured by (COMPARE
# for the pictures; a plain run and cp for the fixing), by turns.
quick=()
[ "$scale" = 10 ] && quick=(--quick)
echo "== --pictures, this build against COMPARE (bench/pictures.sh)"
"$here/bench/pictures.sh" "${quick[@]}" 3 | grep -v '^== machine'
echo "== --fix against a plain run and cp of each act-colour file (bench/fix.sh)"
"$here/bench/fix.sh" "${quick[@]}" 3 | grep -v '^== machine'
