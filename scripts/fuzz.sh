#!/usr/bin/env bash
# Builds a libFuzzer target with clang and fuzzes it for SECONDS (60 by
# default), on WORKERS processes (1 by default). TARGET is census (the
# census against the plain reference, the default), draw (the drawing of
# every tile), fix (the fixed copy against the plain census) or palette
# (the reading of palette files, from seeds of its own). A finding,
# a crash or an input that takes more than a second, is saved in
# fuzz/crashers and fails the run; commit it so that the replay tests keep
# it. With DT1CENSUS_WERROR=ON (as run-tests.sh sets it), the compiler's
# warnings are errors.
#   scripts/fuzz.sh [SECONDS [WORKERS [TARGET]]]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
workers="${2:-1}"
target="${3:-census}"
case "$target" in census|draw|fix|palette) ;; *) echo "fuzz.sh: no target $target (census, draw, fix or palette)" >&2; exit 2 ;; esac
seeds=make_seeds_tool
[ "$target" = palette ] && seeds=make_palette_seeds_tool
build="$here/build-fuzz"
# FUZZ_BUILT=1: the targets are built already (run-tests.sh builds them
# once and fuzzes them side by side; two builds of one tree at once race).
if [ "${FUZZ_BUILT:-0}" != 1 ]; then
    CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DDT1CENSUS_TESTS=OFF -DDT1CENSUS_FUZZ=ON -DDT1CENSUS_WERROR="${DT1CENSUS_WERROR:-OFF}" >/dev/null
    cmake --build "$build" --target "${target}_fuzz" "$seeds" -j "$(nproc)" >/dev/null
fi
corpus="$build/corpus-$target"
mkdir -p "$corpus"
"$build/fuzz/$seeds" "$corpus"
# Each target's logs in a folder of its own, so that targets fuzzed at once
# keep theirs apart.
run="$build/run-$target"
mkdir -p "$run"
cd "$run"
set +e
parallel=()
[ "$workers" -gt 1 ] && parallel=(-jobs="$workers" -workers="$workers")
rm -f "$run"/fuzz-*.log
"$build/fuzz/${target}_fuzz" -max_len=32768 -max_total_time="$seconds" -timeout=1 "${parallel[@]}" \
    -artifact_prefix="$here/fuzz/crashers/" -print_final_stats=1 "$corpus" >"$run/fuzz.log" 2>&1
status=$?
# With several workers each writes a log of its own.
[ "$workers" -gt 1 ] && cat "$run"/fuzz-*.log >>"$run/fuzz.log"
set -e
if [ "$status" -ne 0 ]; then
    tail -n 60 "$run/fuzz.log"
    echo "fuzzing $target found a problem (exit status $status)"
    exit "$status"
fi
grep -E "^stat::number_of_executed_units" "$run/fuzz.log" |
    awk -v t="$target" '{ n += $2 } END { print t ": executions:", n }'
grep -E "^stat::peak_rss_mb" "$run/fuzz.log" | sort -t: -k3 -n | tail -n 1
echo "fuzzing $target: no finding in $seconds s"
