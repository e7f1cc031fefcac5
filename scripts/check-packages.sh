#!/usr/bin/env bash
# Tries the packages in dist/ as a user would: the .deb's binary, unpacked,
# run on the example tree (its reports must equal those of the build in
# build/), its Depends naming the Allegro 4 runtime; the Windows zip
# unpacked and both .exe run under Wine on the example tree.
#   scripts/check-packages.sh    (after make-packages.sh and a build in build/)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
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

unzip -q "$zip" -d "$work/zip"
head -c 200 "$work/zip/README.txt" | grep -q $'\r$' || { echo "README.txt is not CR LF" >&2; exit 1; }
for exe in win64 win32; do
    [ "$(reports_of "$exe" wine "$work/zip/$exe/dt1census.exe")" = "$expected" ] ||
        { echo "zip $exe/dt1census.exe: reports differ" >&2; exit 1; }
    echo "zip: $exe/dt1census.exe under Wine: reports equal to the build's"
done
