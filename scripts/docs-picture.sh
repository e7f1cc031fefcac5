#!/usr/bin/env bash
# Makes docs/treegroups0-tiles.png, the picture the README shows: dt1census
# --pictures run on a copy of the example tree, and one file's picture kept.
#   scripts/docs-picture.sh
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/run-example.sh" >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$here/example/data" "$work/"
(cd "$work" && "$here/build/dt1census" --pictures pictures >/dev/null 2>&1)
mkdir -p "$here/docs"
cp "$work/pictures/Data/Treegroups0.DT1.png" "$here/docs/treegroups0-tiles.png"
echo "made $here/docs/treegroups0-tiles.png"
