# Sourced by the other scripts: makes sure that the Debian packages a build needs are there.

# What building the programs needs, ibs-authority's libraries included; the tests add
# libgtest-dev, and ibs-authority's tests postgresql and openssl. libp11-kit-dev gives the
# PKCS#11 header alone: a token's module is loaded at run time.
build_packages=(cmake make g++ libssl-dev pkg-config libmicrohttpd-dev libcurl4-openssl-dev nlohmann-json3-dev libtomlplusplus-dev libsqlite3-dev libpq-dev libp11-kit-dev)

# Installs the missing ones when run as root; otherwise names them and stops.
ensure_packages() {
    local missing=() package
    # Elsewhere than on Debian or Ubuntu the packages have other names: CMake then names
    # whatever is missing.
    if ! command -v dpkg-query >/dev/null; then
        echo "No dpkg here, so the packages cannot be checked: going on (wanted: $*)" >&2
        return 0
    fi
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "These packages are missing: ${missing[*]}" >&2
        echo "Install them with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing ${missing[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Lets Debian's i386 packages be installed beside the machine's own (multiarch), when run
# as root; otherwise says how and stops.
enable_i386_packages() {
    if ! command -v dpkg >/dev/null || dpkg --print-foreign-architectures | grep -qx i386; then
        return 0
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "Debian's i386 packages are not enabled." >&2
        echo "Enable them with: sudo dpkg --add-architecture i386 && sudo apt-get update" >&2
        exit 1
    fi
    echo "Enabling Debian's i386 packages" >&2
    dpkg --add-architecture i386
}

# Configures and builds with one of the presets in CMakePresets.json.
build_preset() {
    cmake --preset "$1"
    cmake --build --preset "$1" -j "$(nproc)"
}

# The same, then runs the preset's tests.
build_and_test() {
    build_preset "$1"
    ctest --preset "$1" -j "$(nproc)" </dev/null
}
