#!/usr/bin/env bash
# Tries the packages in dist/ as a user would: the .deb's binary, unpacked,
# run on the example tree (its reports must equal those of the build in
# build/), its Depends naming the Allegro 4 runtime, lintian finding nothing,
# its copyright file a well-formed machine-readable one; the Windows zip
# unpacked, its README.txt and LICENSE.txt with CR LF line ends, and both
# .exe run under Wine on the example tree.
#   scripts/check-packages.sh    (after make-packages.sh and a build in build/)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/scripts/deps.sh"
install_missing lintian python3-debian unzip
version="$("$here/build/dt1census" --version | awk '{print $2}')"
deb="$here/dist/dt1census_${version}_amd64.deb"
zip="$here/dist/dt1census-${version}-windows.zip"
export WINEPREFIX="${WINEPREFIX:-$here/build-windows/wineprefix-wow64}" WINEDEBUG=-all
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# What a run of `binary` (with any runner before it) writes on the example tree.
reports_of() {
    local out="$work/run-$1"
    shift
    rm -rf "$out"
    mkdir -p "$out"
    cp -r "$here/example/data" "$out/"
    (cd "$out" && "$@" >stdout 2>stderr) || { echo "run failed: $*" >&2; cat "$out/stdout" "$out/stderr" >&2; exit 1; }
    grep -qx $'done\r\\?' "$out/stdout" || { echo "no \"done\" from: $*" >&2; exit 1; }
    # Windows writes CR LF, and lists directories in an order of its own:
    # the records are compared without the CR, in sorted order.
    tr -d '\r' <"$out/dt1_pixels_count.txt" | sort
    tr -d '\r' <"$out/dt1_act_problem.txt" | sort
}

expected="$(reports_of build "$here/build/dt1census")"

dpkg-deb -x "$deb" "$work/deb"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "$depends" | grep -q 'liballegro4' || { echo "Depends names no Allegro runtime: $depends" >&2; exit 1; }
[ "$(reports_of deb "$work/deb/usr/bin/dt1census")" = "$expected" ] || { echo ".deb binary: reports differ" >&2; exit 1; }
[ -f "$work/deb/usr/share/man/man1/dt1census.1.gz" ] || { echo "no gzipped man page in the .deb" >&2; exit 1; }
echo "deb: Depends: $depends; reports equal to the build's"

findings="$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v "running with root privileges" || true)"
[ -z "$findings" ] || { echo "lintian on the .deb:" >&2; echo "$findings" >&2; exit 1; }
copyright="$work/deb/usr/share/doc/dt1census/copyright"
cmp -s "$copyright" "$here/packaging/copyright" || { echo "the .deb's copyright is not packaging/copyright" >&2; exit 1; }
# Parsed strictly by Debian's own reader of the format (the Python one, not
# any other Python on the PATH); then the fields a reader relies on.
/usr/bin/python3 - "$copyright" "$here/LICENSE" <<'EOF' || { echo "the .deb's copyright file is not well-formed" >&2; exit 1; }
import re, sys
from debian import copyright
try:
    with open(sys.argv[1], encoding="utf-8") as f:
        c = copyright.Copyright(f, strict=True)
except Exception as e:
    sys.exit(f"{type(e).__name__}: {e}")
problems = []
if c.header.upstream_name != "dt1census":
    problems.append("Upstream-Name is not dt1census")
texts = {p.license.synopsis: p.license.text for p in c.all_license_paragraphs()}
named = set()
files = list(c.all_files_paragraphs())
for p in files:
    if not p.copyright or not p.license:
        problems.append(f"{' '.join(p.files)}: no Copyright or no License")
        continue
    names = re.split(r" (?:and|or) ", p.license.synopsis)
    named.update(names)
    if not p.license.text:
        problems += [f"{' '.join(p.files)}: no text for the licence {n}" for n in names if n not in texts]
problems += [f"the licence {n} is named by no Files paragraph" for n in texts if n not in named]
if not files or files[0].files != ("*",) or "the dt1census developers" not in files[0].copyright:
    problems.append("the first Files paragraph is not dt1census's own")
else:
    # The program's licence as LICENSE gives it, but for its title and notice.
    with open(sys.argv[2], encoding="utf-8") as f:
        own = f.read().split("\n\n", 2)[2].strip()
    if texts.get(files[0].license.synopsis, "").strip() != own:
        problems.append("the program's licence text differs from LICENSE")
for problem in problems:
    print(problem, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
echo "deb: lintian finds nothing; copyright file well-formed, with the text of LICENSE"

unzip -q "$zip" -d "$work/zip"
for txt in README.txt LICENSE.txt; do
    [ -s "$work/zip/$txt" ] || { echo "no $txt in the zip" >&2; exit 1; }
    ! grep -qv $'\r$' "$work/zip/$txt" || { echo "$txt has a line that does not end in CR LF" >&2; exit 1; }
done
# The program's licence first, then each library of the copyright file.
tr -d '\r' <"$work/zip/LICENSE.txt" | head -n "$(wc -l <"$here/LICENSE")" | cmp -s - "$here/LICENSE" ||
    { echo "LICENSE.txt does not begin with LICENSE" >&2; exit 1; }
sed -n 's/^Comment: \(.*, in \(the Windows executables\|every build\)\)$/\1/p' "$here/packaging/copyright" |
    while read -r library; do
        tr -d '\r' <"$work/zip/LICENSE.txt" | grep -qxF "$library" || { echo "LICENSE.txt lacks \"$library\"" >&2; exit 1; }
    done
echo "zip: README.txt and LICENSE.txt, CR LF; LICENSE.txt holds LICENSE and each library's licence"
for exe in win64 win32; do
    [ "$(reports_of "$exe" wine "$work/zip/$exe/dt1census.exe")" = "$expected" ] ||
        { echo "zip $exe/dt1census.exe: reports differ" >&2; exit 1; }
    echo "zip: $exe/dt1census.exe under Wine: reports equal to the build's"
done
