# Sourced by the other scripts: makes sure that the Debian packages a build needs are there.

# What building the program needs; the tests add libgtest-dev.
build_packages=(cmake make g++ libssl-dev)

# Installs the missing ones when run as root; otherwise names them and stops.
ensure_packages() {
    local missing=() package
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

# Configures, builds and tests with one of the presets in CMakePresets.json.
build_and_test() {
    cmake --preset "$1"
    cmake --build --preset "$1" -j "$(nproc)"
    ctest --preset "$1" -j "$(nproc)" </dev/null
}
