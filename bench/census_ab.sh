#!/usr/bin/env bash
# The census of the working tree against that of another revision, in one
# process and by turns (bench/census_ab.cpp): in-memory GB/s of both and the
# ratio of their times, on realistic files cached, copied as read() leaves
# them, and small. Not part of the test suite.
#   bench/census_ab.sh [REVISION [ROUNDS]]    (REVISION: HEAD by default)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
revision="${1:-HEAD}"
rounds="${2:-30}"
out="$here/build-ab"
rm -rf "$out/base"
mkdir -p "$out/base/dt1"
for f in census.cpp census.h reader.cpp reader.h window_reader.cpp window_reader.h; do
    # The window reader is newer than some revisions compared.
    git -C "$here" cat-file -e "$revision:src/dt1/$f" 2>/dev/null || continue
    git -C "$here" show "$revision:src/dt1/$f" >"$out/base/dt1/$f"
done
base_window=()
[ -f "$out/base/dt1/window_reader.cpp" ] && base_window=("$out/base/dt1/window_reader.cpp")
flags=(-O3 -DNDEBUG -std=c++20)
# The other revision's census, its namespace renamed so both link together.
g++ "${flags[@]}" -Ddt1=base_dt1 -I"$out/base" -c "$out/base/dt1/census.cpp" -o "$out/base_census.o"
g++ "${flags[@]}" -Ddt1=base_dt1 -I"$out/base" -c "$out/base/dt1/reader.cpp" -o "$out/base_reader.o"
base_objects=("$out/base_census.o" "$out/base_reader.o")
if [ ${#base_window[@]} -gt 0 ]; then
    g++ "${flags[@]}" -Ddt1=base_dt1 -I"$out/base" -c "${base_window[0]}" -o "$out/base_window.o"
    base_objects+=("$out/base_window.o")
fi
g++ "${flags[@]}" -I"$here/src" -I"$here/tools" "$here/bench/census_ab.cpp" "$here/src/dt1/census.cpp" \
    "$here/src/dt1/reader.cpp" "$here/src/dt1/window_reader.cpp" "$here/tools/dt1_writer.cpp" "${base_objects[@]}" \
    -o "$out/census_ab"
echo "== census of the working tree against $revision ($(git -C "$here" rev-parse --short "$revision")), $rounds rounds by turns"
"$out/census_ab" "$rounds"
