#!/usr/bin/env bash
# Builds and runs the whole test suite: the unit and end-to-end tests, the
# same again under AddressSanitizer and UndefinedBehaviorSanitizer, and a
# bounded fuzzing run of the census (FUZZ_SECONDS, 60 by default).
#   ./run-tests.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/scripts/deps.sh"
install_missing "${build_packages[@]}" libgtest-dev clang libclang-rt-14-dev
jobs="$(nproc)"

echo "== tests"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build" -j "$jobs" >/dev/null
ctest --test-dir "$here/build" --output-on-failure -j "$jobs"

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$here" -B "$here/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDT1CENSUS_SANITIZE=ON >/dev/null
cmake --build "$here/build-sanitize" -j "$jobs" >/dev/null
ctest --test-dir "$here/build-sanitize" --output-on-failure -j "$jobs"

echo "== fuzzing the census for ${FUZZ_SECONDS:-60} s"
"$here/scripts/fuzz.sh" "${FUZZ_SECONDS:-60}"
