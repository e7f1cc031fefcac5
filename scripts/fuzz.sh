#!/usr/bin/env bash
# Builds the libFuzzer target with clang and fuzzes the census for SECONDS
# (60 by default). A finding is saved in fuzz/crashers and fails the run;
# commit it so that the replay test keeps it.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
build="$here/build-fuzz"
CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDT1CENSUS_TESTS=OFF -DDT1CENSUS_FUZZ=ON >/dev/null
cmake --build "$build" --target census_fuzz make_seeds_tool -j "$(nproc)" >/dev/null
mkdir -p "$build/corpus"
"$build/fuzz/make_seeds_tool" "$build/corpus"
cd "$build"
set +e
"$build/fuzz/census_fuzz" -max_len=32768 -max_total_time="$seconds" -timeout=30 \
    -artifact_prefix="$here/fuzz/crashers/" -print_final_stats=1 "$build/corpus" >"$build/fuzz.log" 2>&1
status=$?
set -e
if [ "$status" -ne 0 ]; then
    tail -n 60 "$build/fuzz.log"
    echo "fuzzing found a problem (exit status $status)"
    exit "$status"
fi
grep -E "^stat::(number_of_executed_units|peak_rss_mb)" "$build/fuzz.log"
echo "fuzzing: no finding in $seconds s"
