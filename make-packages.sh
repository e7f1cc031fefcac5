#!/usr/bin/env bash
# Builds the packages that users install, into dist/:
#   dist/dt1census_<version>_amd64.deb      for Debian: the tool, its man page, README
#   dist/dt1census-<version>-windows.zip    win64/ and win32/dt1census.exe, README.txt
# The version is the CMake project's, as `dt1census --version` prints it.
# Runs lintian on the .deb and prints what it finds.
#   ./make-packages.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/scripts/deps.sh"
install_missing "${build_packages[@]}" dpkg-dev file zip lintian

build="$here/build-package"
# Built with Debian's hardening flags, as its own packages are.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDT1CENSUS_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
version="$("$build/dt1census" --version | awk '{print $2}')"

dist="$here/dist"
mkdir -p "$dist"
rm -f "$dist"/dt1census_*.deb "$dist"/dt1census-*-windows.zip
(cd "$build" && cpack -G DEB >/dev/null 2>&1)
deb="$dist/dt1census_${version}_amd64.deb"
[ -f "$deb" ] || { echo "cpack made no $deb" >&2; exit 1; }
echo "built $deb"
echo "lintian:"
lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v "root privileges" | sed 's/^/  /' || true

"$here/build-windows.sh" >/dev/null
stage="$build/windows-zip"
rm -rf "$stage"
mkdir -p "$stage/win64" "$stage/win32"
cp "$here/build-win64/dt1census.exe" "$stage/win64/"
cp "$here/build-win32/dt1census.exe" "$stage/win32/"
sed 's/$/\r/' "$here/packaging/README-windows.txt" >"$stage/README.txt"
zip="$dist/dt1census-${version}-windows.zip"
(cd "$stage" && zip -q -X -r "$zip" README.txt win64 win32)
echo "built $zip"
