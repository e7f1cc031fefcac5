#!/usr/bin/env bash
# Builds and runs the whole test suite: the unit and end-to-end tests (the
# end-to-end ones with the default jobs, with -j 1 and with -j 4), the
# end-to-end tests again under Wine against the 64-bit Windows build with
# -j 1 and the 32-bit one with -j 4, the packages built and tried, the suite
# under AddressSanitizer and UndefinedBehaviorSanitizer (end to end with the
# default jobs and -j 1), the end-to-end tests with -j 4 under
# ThreadSanitizer, and bounded fuzzing runs of the census
# (FUZZ_SECONDS, 60 by default), of the drawing and the fixing of tiles
# (half that each) and of the reading of palette files (15 s). Every build
# of this project's code it makes turns the compiler's warnings into
# errors, so that a new warning fails the run.
#   ./run-tests.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# For the builds of build-windows.sh, make-packages.sh and scripts/fuzz.sh.
export DT1CENSUS_WERROR=ON
. "$here/scripts/deps.sh"
# The 32-bit half of Wine runs the 32-bit build: it needs the i386 architecture.
enable_architecture i386
install_missing "${build_packages[@]}" libgtest-dev libbenchmark-dev clang libclang-rt-14-dev wine wine64 wine32:i386
# The index page's test in a real browser, driven by puppeteer-core.
install_page_driver "$here" "$here/build"
# The pre-commit hook's test, and the YAML of the CI examples.
install_missing pre-commit python3-yaml
# Microsoft's SARIF validator, which the SARIF's test runs (tests/CMakeLists.txt finds it here).
install_sarif_validator() {
    [ -x "$here/build-npm/sarif/node_modules/.bin/sarif-multitool" ] && return 0
    # The machine's Node.js brings npm (Debian's nodejs, or one that bundles it).
    command -v npm >/dev/null || install_missing nodejs npm
    npm install --no-save --no-audit --no-fund --prefix "$here/build-npm/sarif" @microsoft/sarif-multitool@5.7.0 >/dev/null
}
install_sarif_validator
jobs="$(nproc)"
# Each part says how long it took, so that a slow CI run shows where.
section() {
    [ -n "${section_name:-}" ] && echo "   ($section_name: $((SECONDS - section_start)) s)"
    section_name="$1"
    section_start=$SECONDS
    [ -n "$1" ] && echo "== $1"
    return 0
}

section "Windows build"
"$here/build-windows.sh"
# Wine's first start makes its prefix and takes a while: once, here. A prefix
# made before the 32-bit half was installed can't run 32-bit programs, so
# this one has a name of its own.
# Its folder is there even when DT1CENSUS_WINDOWS_CACHE puts the cache elsewhere.
export WINEPREFIX="$here/build-windows/wineprefix-wow64" WINEDEBUG=-all
mkdir -p "$here/build-windows"
[ -d "$WINEPREFIX" ] || { wineboot --init >/dev/null 2>&1 || true; wineserver -w || true; }

section "tests (Linux, and both Windows builds under Wine)"
# GCC builds everything here (the tool, the tests, the benchmarks); clang
# builds it all again for the sanitizers below, and the fuzzers: both
# compilers' warnings are errors on all of it.
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release -DDT1CENSUS_TESTS=ON -DDT1CENSUS_BENCH=ON -DDT1CENSUS_WERROR=ON \
    -DDT1CENSUS_WINE_EXE="$here/build-win64/dt1census.exe" \
    -DDT1CENSUS_WINE32_EXE="$here/build-win32/dt1census.exe" -DDT1CENSUS_WINE_PREFIX="$WINEPREFIX" >/dev/null
cmake --build "$here/build" -j "$jobs" >/dev/null
ctest --test-dir "$here/build" --no-tests=error --output-on-failure -j "$jobs"

# The sanitizers' builds at -O1 with line tables only: what their reports
# need, in half the compile time of -O2 -g (on 2 CPUs, 164 s against 298 s
# for the suite under ASan), which was the longest part of a run.
sanitizer_flags="-O1 -g1 -DNDEBUG"

section "tests under AddressSanitizer and UndefinedBehaviorSanitizer (built by clang)"
CC=clang CXX=clang++ cmake -S "$here" -B "$here/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDT1CENSUS_SANITIZE=ON \
    -DDT1CENSUS_TESTS=ON -DDT1CENSUS_BENCH=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanitizer_flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$sanitizer_flags" \
    -DDT1CENSUS_WERROR=ON >/dev/null
cmake --build "$here/build-sanitize" -j "$jobs" >/dev/null
# The end-to-end programs once as they are (the default jobs: threads) and
# once with -j 1 (none at all); -j 4 adds nothing ThreadSanitizer's stage,
# below, does not run.
ctest --test-dir "$here/build-sanitize" --no-tests=error --output-on-failure -j "$jobs" -E '_jobs_4$'

section "end-to-end tests under ThreadSanitizer"
cmake -S "$here" -B "$here/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDT1CENSUS_TSAN=ON -DDT1CENSUS_TESTS=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanitizer_flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$sanitizer_flags" \
    -DDT1CENSUS_WERROR=ON >/dev/null
cmake --build "$here/build-tsan" --target end_to_end_tests -j "$jobs" >/dev/null
# Each program once, with four jobs: a run of one job has no thread to race.
ctest --test-dir "$here/build-tsan" --no-tests=error --output-on-failure -j "$jobs" -L end_to_end -R '_jobs_4$'

section "packages"
"$here/make-packages.sh"
"$here/scripts/check-packages.sh"

section "fuzzing the census for ${FUZZ_SECONDS:-60} s, the drawing and the fixing of tiles for half that, the palette files for 15 s"
# Built once, then fuzzed side by side: a target is one process, and the
# four one after the other were the longest part of a run.
CXX=clang++ cmake -S "$here" -B "$here/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDT1CENSUS_TESTS=OFF -DDT1CENSUS_FUZZ=ON -DDT1CENSUS_WERROR=ON >/dev/null
# The targets alone: the tool itself is not built for fuzzing.
cmake --build "$here/build-fuzz" -j "$jobs" --target census_fuzz draw_fuzz fix_fuzz palette_fuzz make_seeds_tool \
    make_palette_seeds_tool >/dev/null
half=$(( (${FUZZ_SECONDS:-60} + 1) / 2 ))
# The palette reader is small: a few seconds reach its formats' paths.
fuzzing=("census ${FUZZ_SECONDS:-60}" "draw $half" "fix $half" "palette 15")
pids=()
for f in "${fuzzing[@]}"; do
    read -r target seconds <<<"$f"
    FUZZ_BUILT=1 "$here/scripts/fuzz.sh" "$seconds" 1 "$target" >"$here/build-fuzz/fuzz-$target.out" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
    read -r target _ <<<"${fuzzing[$i]}"
    wait "${pids[$i]}" || failed=1
    cat "$here/build-fuzz/fuzz-$target.out"
done
[ "$failed" = 0 ]
section ""
echo "== all passed in $SECONDS s"
