#!/usr/bin/env bash
# Cross-builds dt1census.exe for 64-bit and 32-bit Windows with MinGW-w64,
# statically linked so that each .exe runs alone:
#   build-win64/dt1census.exe and build-win32/dt1census.exe
# with build-win64/libraries_test.exe and build-win32/libraries_test.exe
# beside them, which call each library once.
# The libraries Debian doesn't ship cross-built are built first, once, from
# the sources in Debian's archive, and kept in build-windows/ (or in
# DT1CENSUS_WINDOWS_CACHE when set): Allegro 4 from the upstream source of
# allegro4.4, Little CMS from lcms2 and libmd from libmd, both with Debian's
# patches; libspng's one C file is unpacked there and compiled by the
# CMake build. zlib is Debian's
# libz-mingw-w64-dev; nlohmann/json is the header of nlohmann-json3-dev.
# With DT1CENSUS_WERROR=ON (as run-tests.sh sets it), the compiler's
# warnings on dt1census's own code are errors; the libraries are built as
# they come.
#   ./build-windows.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/scripts/deps.sh"
install_missing "${windows_packages[@]}"

cache="${DT1CENSUS_WINDOWS_CACHE:-$here/build-windows}"
# The cache may be a symbolic link to one shared between checkouts, made
# before what it points to.
mkdir -p "$(readlink -m "$cache")"
jobs="$(nproc)"
[ "$jobs" -gt 8 ] && jobs=8

# The sources, fetched through apt with a private configuration that adds
# deb-src entries derived from the machine's own sources: nothing of the
# system's apt setup is changed, and no registry is named here. What is
# fetched stays in the cache, so that later builds fetch nothing.
apt_opts=()
private_apt() {
    [ ${#apt_opts[@]} -gt 0 ] && return 0
    local apt="$cache/apt"
    rm -rf "$apt"
    mkdir -p "$apt/parts" "$apt/lists/partial" "$apt/cache/archives/partial"
    : >"$apt/sources.list"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -e "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt/parts/$(basename "$f")"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -e "$f" ] && sed -n 's/^deb \(.*\)/deb-src \1/p' "$f" >>"$apt/sources.list"
    done
    apt_opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
              -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
              -o "APT::Sandbox::User=$(id -un)" -o "Debug::NoLocking=1")
    apt-get "${apt_opts[@]}" -qq update || true
}

# Downloads the source package $1 into the cache, unless its upstream tarball
# is there already. Only that tarball is sure to be needed; the Debian part
# may fail to arrive.
fetch_source() {
    ls "$cache/$1"_*.orig.tar.* >/dev/null 2>&1 && return 0
    private_apt
    (cd "$cache" && apt-get "${apt_opts[@]}" -qq source --download-only "$1") || true
    ls "$cache/$1"_*.orig.tar.* >/dev/null 2>&1 || {
        echo "could not fetch the $1 source package" >&2
        exit 1
    }
}

# Unpacks the source package $1 into $cache/$1-source, once: with Debian's
# patches applied (security fixes among them), or, when the Debian part did
# not arrive, the upstream tarball alone.
unpack_source() {
    local dir="$cache/$1-source" tmp="$cache/$1-unpacking"
    [ -d "$dir" ] && return 0
    fetch_source "$1"
    rm -rf "$tmp"
    local dsc
    dsc="$(ls "$cache/$1"_*.dsc 2>/dev/null | tail -n 1 || true)"
    if [ -z "$dsc" ] || ! dpkg-source -x "$dsc" "$tmp" >"$cache/$1-unpack.log" 2>&1; then
        echo "warning: $1 built from its upstream tarball, without Debian's patches" >&2
        rm -rf "$tmp"
        mkdir -p "$tmp"
        tar -xf "$(ls "$cache/$1"_*.orig.tar.* | tail -n 1)" -C "$tmp" --strip-components=1
    fi
    mv "$tmp" "$dir"
}

src="$(ls -d "$cache"/allegro-4.4.* 2>/dev/null | head -n 1 || true)"
if [ -z "$src" ]; then
    fetch_source allegro4.4
    tar -xzf "$(ls "$cache"/allegro4.4_*.orig.tar.gz | head -n 1)" -C "$cache"
    src="$(ls -d "$cache"/allegro-4.4.* | head -n 1)"
fi
unpack_source lcms2
unpack_source libspng
unpack_source libmd

for target in "x86_64 win64" "i686 win32"; do
    read -r arch name <<<"$target"
    toolchain="$here/cmake/mingw-$arch.cmake"
    allegro="$cache/allegro-$arch"
    if [ ! -f "$allegro/lib/liballeg.a" ]; then
        echo "building Allegro for $name"
        cmake -S "$src" -B "$cache/allegro-build-$arch" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$allegro" -DSHARED=OFF \
            -DWANT_ALLEGROGL=OFF -DWANT_LOADPNG=OFF -DWANT_LOGG=OFF -DWANT_JPGALLEG=OFF \
            -DWANT_EXAMPLES=OFF -DWANT_TOOLS=OFF -DWANT_TESTS=OFF -DWANT_DOCS=OFF \
            >"$cache/allegro-$arch.log" 2>&1 &&
        cmake --build "$cache/allegro-build-$arch" -j "$jobs" >>"$cache/allegro-$arch.log" 2>&1 &&
        cmake --install "$cache/allegro-build-$arch" >>"$cache/allegro-$arch.log" 2>&1 || {
            tail -n 30 "$cache/allegro-$arch.log"
            echo "building Allegro for $name failed" >&2
            exit 1
        }
    fi
    # On 32-bit x86, floating point in SSE2 registers rather than the x87's
    # wider ones: colour differences then come out as in the 64-bit and the
    # Linux builds (with x87 arithmetic, one from a colour to itself isn't 0).
    lcms2="$cache/lcms2-$arch"
    lcms2_cflags="-O2"
    [ "$arch" = i686 ] && lcms2_cflags="-O2 -msse2 -mfpmath=sse"
    if [ ! -f "$lcms2/lib/liblcms2.a" ] || [ "$(cat "$lcms2/cflags" 2>/dev/null)" != "$lcms2_cflags" ]; then
        echo "building Little CMS for $name"
        rm -rf "$lcms2" "$cache/lcms2-build-$arch"
        mkdir -p "$cache/lcms2-build-$arch"
        (cd "$cache/lcms2-build-$arch" &&
         "$cache/lcms2-source/configure" --host="$arch-w64-mingw32" CC="$arch-w64-mingw32-gcc-posix" \
             CFLAGS="$lcms2_cflags" --prefix="$lcms2" --disable-shared --enable-static \
             --without-jpeg --without-tiff &&
         make -j "$jobs" && make install) >"$cache/lcms2-$arch.log" 2>&1 || {
            tail -n 30 "$cache/lcms2-$arch.log"
            echo "building Little CMS for $name failed" >&2
            exit 1
        }
        echo "$lcms2_cflags" >"$lcms2/cflags"
    fi
    libmd="$cache/libmd-$arch"
    if [ ! -f "$libmd/lib/libmd.a" ]; then
        echo "building libmd for $name"
        rm -rf "$libmd" "$cache/libmd-build-$arch"
        mkdir -p "$cache/libmd-build-$arch"
        (cd "$cache/libmd-build-$arch" &&
         "$cache/libmd-source/configure" --host="$arch-w64-mingw32" CC="$arch-w64-mingw32-gcc-posix" \
             --prefix="$libmd" --disable-shared --enable-static &&
         make -j "$jobs" && make install) >"$cache/libmd-$arch.log" 2>&1 || {
            tail -n 30 "$cache/libmd-$arch.log"
            echo "building libmd for $name failed" >&2
            exit 1
        }
    fi
    cmake -S "$here" -B "$here/build-$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DALLEGRO_ROOT="$allegro" -DLCMS2_ROOT="$lcms2" -DLIBMD_ROOT="$libmd" \
        -DSPNG_SOURCE="$cache/libspng-source" -DDT1CENSUS_TESTS=OFF \
        -DDT1CENSUS_WERROR="${DT1CENSUS_WERROR:-OFF}" >/dev/null
    cmake --build "$here/build-$name" --target dt1census libraries_test -j "$jobs" >/dev/null
    echo "built $here/build-$name/dt1census.exe and libraries_test.exe"
done
