#!/usr/bin/env bash
# Rewrites the option table in the Options section of the Windows README.txt
# from what the built binary's --help prints, when options change.
#   scripts/windows-readme-options.sh [BINARY]    (default: build/dt1census)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
binary="${1:-$here/build/dt1census}"
readme="$here/packaging/README-windows.txt"
table="$("$binary" --help | grep '^  ')"
awk -v table="$table" '
    /^Options$/ { section = 1 }
    section && /^  / { if (!done) print table; done = 1; next }
    section && done { section = 0 }
    { print }
' "$readme" >"$readme.new"
mv "$readme.new" "$readme"
