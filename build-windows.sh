#!/usr/bin/env bash
# Cross-builds dt1census.exe for 64-bit and 32-bit Windows with MinGW-w64,
# statically linked so that each .exe runs alone:
#   build-win64/dt1census.exe and build-win32/dt1census.exe
# Allegro 4 for Windows is built first, once, from the upstream source that
# Debian's archive holds for its allegro4.4 package.
#   ./build-windows.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/scripts/deps.sh"
install_missing cmake make g++-mingw-w64-x86-64 g++-mingw-w64-i686 tar gzip dpkg-dev

cache="$here/build-windows"
mkdir -p "$cache"

# The source, fetched through apt with a private configuration that adds
# deb-src entries derived from the machine's own sources: nothing of the
# system's apt setup is changed, and no registry is named here.
fetch_allegro_source() {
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
    local opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
                -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
                -o "APT::Sandbox::User=$(id -un)" -o "Debug::NoLocking=1")
    apt-get "${opts[@]}" -qq update || true
    # Only the upstream tarball is needed; the Debian part may fail to arrive.
    (cd "$cache" && apt-get "${opts[@]}" -qq source --download-only allegro4.4) || true
    ls "$cache"/allegro4.4_*.orig.tar.gz >/dev/null 2>&1 || {
        echo "could not fetch the allegro4.4 source package" >&2
        exit 1
    }
}

src="$(ls -d "$cache"/allegro-4.4.* 2>/dev/null | head -n 1 || true)"
if [ -z "$src" ]; then
    ls "$cache"/allegro4.4_*.orig.tar.gz >/dev/null 2>&1 || fetch_allegro_source
    tar -xzf "$(ls "$cache"/allegro4.4_*.orig.tar.gz | head -n 1)" -C "$cache"
    src="$(ls -d "$cache"/allegro-4.4.* | head -n 1)"
fi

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
        cmake --build "$cache/allegro-build-$arch" -j "$(nproc)" >>"$cache/allegro-$arch.log" 2>&1 &&
        cmake --install "$cache/allegro-build-$arch" >>"$cache/allegro-$arch.log" 2>&1 || {
            tail -n 30 "$cache/allegro-$arch.log"
            echo "building Allegro for $name failed" >&2
            exit 1
        }
    fi
    cmake -S "$here" -B "$here/build-$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DALLEGRO_ROOT="$allegro" -DDT1CENSUS_TESTS=OFF >/dev/null
    cmake --build "$here/build-$name" --target dt1census -j "$(nproc)" >/dev/null
    echo "built $here/build-$name/dt1census.exe"
done
