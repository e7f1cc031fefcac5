#!/usr/bin/env bash
# Builds the packages that users install, into dist/:
#   dist/dt1census_<version>_amd64.deb      for Debian: the tool, its man page,
#                                           README, copyright and changelog
#   dist/dt1census-<version>-windows.zip    win64/ and win32/dt1census.exe,
#                                           README.txt and LICENSE.txt
# The version is the CMake project's, as `dt1census --version` prints it.
# Quiet when all goes well: a step that fails shows its output, and lintian's
# findings on the .deb are shown whenever there are any.
#   ./make-packages.sh [--deb] [-v|--verbose]
#     --deb          build only the .deb
#     -v, --verbose  show each step's output, and name the packages built
# With DT1CENSUS_WERROR=ON (as run-tests.sh sets it), the compiler's
# warnings on dt1census's own code are errors, in the Windows builds too.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
usage="usage: make-packages.sh [--deb] [-v|--verbose]"
only_deb=0 verbose=0
for arg in "$@"; do
    case "$arg" in
    --deb) only_deb=1 ;;
    -v | --verbose) verbose=1 ;;
    -h | --help) echo "$usage"; exit 0 ;;
    *) echo "make-packages.sh: unknown option '$arg'" >&2; echo "$usage" >&2; exit 2 ;;
    esac
done

. "$here/scripts/deps.sh"
install_missing "${build_packages[@]}" dpkg-dev file zip lintian

build="$here/build-package"
mkdir -p "$build"
log="$build/make-packages.log"
# Runs a step with its output kept in the log, shown when it fails (or always
# when verbose); the step's own expected complaints, such as a part of a
# source package that the archive no longer holds, stay out of sight.
step() {
    local what="$1"
    shift
    if [ "$verbose" = 1 ]; then
        echo "== $what"
        "$@" || { echo "make-packages.sh: $what failed" >&2; exit 1; }
    else
        "$@" >"$log" 2>&1 || { cat "$log" >&2; echo "make-packages.sh: $what failed" >&2; exit 1; }
    fi
}
say() { [ "$verbose" = 0 ] || echo "$@"; }

# Built with Debian's hardening flags, as its own packages are.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
step "configuring the Linux build" cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDT1CENSUS_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" -DDT1CENSUS_WERROR="${DT1CENSUS_WERROR:-OFF}"
step "the Linux build" cmake --build "$build" -j "$(nproc)"
version="$("$build/dt1census" --version | awk '{print $2}')"

dist="$here/dist"
mkdir -p "$dist"
deb="$dist/dt1census_${version}_amd64.deb"
rm -f "$dist"/dt1census_*.deb
cpack_deb() { (cd "$build" && cpack -G DEB); }
step "cpack" cpack_deb
[ -f "$deb" ] || { echo "make-packages.sh: cpack made no $deb" >&2; exit 1; }
say "built $deb"
findings="$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v "running with root privileges" || true)"
[ -z "$findings" ] || { echo "lintian on $deb:" >&2; echo "$findings" | sed 's/^/  /' >&2; }

[ "$only_deb" = 0 ] || exit 0

step "the Windows builds" "$here/build-windows.sh"
stage="$build/windows-zip"
rm -rf "$stage"
mkdir -p "$stage/win64" "$stage/win32"
cp "$here/build-win64/dt1census.exe" "$stage/win64/"
cp "$here/build-win32/dt1census.exe" "$stage/win32/"
sed 's/$/\r/' "$here/packaging/README-windows.txt" >"$stage/README.txt"
# The program's licence, then those of the libraries linked into it, all
# from packaging/copyright but for the program's own text, from LICENSE.
{
    cat "$here/LICENSE"
    cat <<'END'


The libraries in dt1census.exe
==============================
dt1census.exe holds code of the libraries below, built into it;
their copyright notices and licences follow. GCC's runtime libraries are
in it too, under the GCC Runtime Library Exception, which sets no
condition on the program.
END
    awk -f "$here/scripts/copyright-text.awk" "$here/packaging/copyright" "$here/packaging/copyright"
} | sed 's/$/\r/' >"$stage/LICENSE.txt"
zip="$dist/dt1census-${version}-windows.zip"
rm -f "$dist"/dt1census-*-windows.zip
(cd "$stage" && zip -q -X -r "$zip" README.txt LICENSE.txt win64 win32)
say "built $zip"
