#!/usr/bin/env bash
# Every option that `dt1census --help` lists must be named in each document
# for users: the README, the man page and the Windows README.txt.
#   tests/options_documented.sh BINARY SOURCE_DIR
set -euo pipefail
binary="$1" source="$2"

# The option table's lines start with two spaces and a dash, and name their
# options before the first run of two spaces: "-j, --jobs=N", "--tiles".
options="$("$binary" --help | sed -n 's/^  \(-.*\)/\1/p' | sed 's/  .*//' |
    grep -oE -- '(^|[ ,])--?[A-Za-z0-9][A-Za-z0-9-]*' | tr -d ' ,')"
[ -n "$options" ] || { echo "no options found in the output of $binary --help" >&2; exit 1; }

status=0
for doc in README.md man/dt1census.1 packaging/README-windows.txt; do
    # The man page writes a dash as \- and changes fonts with \fB, \fI, \fR.
    text="$(sed 's/\\-/-/g; s/\\f[BIRP]//g' "$source/$doc")"
    for opt in $options; do
        grep -qE -- "(^|[^A-Za-z0-9-])$opt([^A-Za-z0-9-]|$)" <<<"$text" ||
            { echo "$doc does not name the option $opt" >&2; status=1; }
    done
done
exit $status
