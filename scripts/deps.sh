#!/usr/bin/env bash
# Installs the Debian packages named as arguments that are not installed yet,
# through sudo when not root. Sourced by the top-level scripts.
install_missing() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Adds a foreign architecture to dpkg, for packages such as wine32:i386.
enable_architecture() {
    dpkg --print-foreign-architectures | grep -qx "$1" && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo dpkg --add-architecture "$1"
    $sudo apt-get update -qq
}

build_packages=(cmake make g++ pkg-config liballegro4-dev libstb-dev liblcms2-dev libspng-dev zlib1g-dev nlohmann-json3-dev
                libmd-dev libacl1-dev libattr1-dev libmount-dev)
# The Windows builds (build-windows.sh): MinGW-w64, zlib cross-built by
# Debian, the header-only libraries the Linux build takes from /usr/include
# too, and what fetches, unpacks and builds the other libraries' sources.
windows_packages=(cmake make g++-mingw-w64-x86-64 g++-mingw-w64-i686 libz-mingw-w64-dev
                  libstb-dev nlohmann-json3-dev dpkg-dev tar gzip xz-utils)

# The page's browser test: Debian's chromium, driven by puppeteer-core from
# npm (tests/browser/package.json and its lock, `npm ci`), installed into
# BUILD/browser, where page_test looks for it; node and npm from Debian when
# the machine has none. Without them the test skips, saying why.
install_page_driver() {
    local source="$1" build="$2"
    install_missing chromium
    command -v npm >/dev/null || install_missing nodejs npm
    mkdir -p "$build/browser"
    cp "$source/tests/browser/package.json" "$source/tests/browser/package-lock.json" "$build/browser/"
    # The whole suite runs the page's browser tests: a driver that can't be
    # installed fails the run rather than let them skip unseen.
    (cd "$build/browser" && npm ci --no-audit --no-fund --loglevel=error >/dev/null) || {
        echo "can't install the page's driver (npm ci in $build/browser)" >&2
        return 1
    }
}
