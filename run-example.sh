#!/usr/bin/env bash
# Builds dt1census and runs it on the bundled example tree (example/data),
# or in DIR when one is given. The reports are left in that directory.
#   ./run-example.sh [DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/scripts/deps.sh"
install_missing "${build_packages[@]}"

cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release -DDT1CENSUS_TESTS=OFF >/dev/null
cmake --build "$here/build" --target dt1census -j "$(nproc)" >/dev/null

dir="${1:-$here/example}"
cd "$dir"
status=0
"$here/build/dt1census" || status=$?
echo "reports: $(pwd)/dt1_pixels_count.txt and $(pwd)/dt1_act_problem.txt (exit status $status)"
exit $status
