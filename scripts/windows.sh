#!/usr/bin/env bash
# Cross-builds the program and its portable tests as 32-bit Windows console programs and runs
# the tests under Wine. libcrypto for Windows is built here from OpenSSL's source, once. The
# server, ibs-authority, is POSIX's alone: the preset leaves it out (IBS_AUTHORITY OFF).
#
#   IBS_OPENSSL_SOURCE   another OpenSSL source tarball, checked against IBS_OPENSSL_SHA256
#                        or the SHA-256 in the file beside it named TARBALL.sha256
#   IBS_OPENSSL_URL      where to fetch the release's tarball from when ../shared/deps has
#                        none (default: the OpenSSL project's own release); it must have
#                        the SHA-256 below, or nothing fetched is kept
#   IBS_MINGW_OPENSSL    the prefix of an OpenSSL already built for i686 mingw, used instead
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
source scripts/fetch.sh

source scripts/openssl-release.sh
# Where a fetched tarball is kept, so that it is fetched once.
fetched_source=build/mingw/download/openssl-3.0.22.tar.gz

enable_i386_packages  # Wine's 32-bit half
ensure_packages "${build_packages[@]}" libgtest-dev g++-mingw-w64-i686 wine wine32

# Where libcrypto reads its configuration file and finds loadable modules on Windows, as
# OpenSSL's own Windows builds have them: folders that only administrators may write to.
# Configure would take these for paths relative to the prefix, read on whatever drive is
# current, where any user may create them and plant a configuration; they are given to
# make instead, which compiles them in as they are.
library_dirs=(
    "OPENSSLDIR=C:/Program Files (x86)/Common Files/SSL"
    "ENGINESDIR=C:/Program Files (x86)/OpenSSL/lib/engines-3"
    "MODULESDIR=C:/Program Files (x86)/OpenSSL/lib/ossl-modules"
)

# What a build in build/mingw was made from: reused only while this is the same.
build_stamp() {
    printf '%s\n' "$1" "${library_dirs[@]}"
}

# Prints the SHA-256 of the tarball $1, or stops unless it is the one expected.
checked_sha256() {
    local tarball=$1 expected actual
    if [ -n "${IBS_OPENSSL_SOURCE:-}" ]; then
        expected=${IBS_OPENSSL_SHA256:-$(cut -d' ' -f1 "$tarball.sha256" 2>/dev/null || true)}
    else
        expected=$default_sha256
    fi
    if [ -z "$expected" ]; then
        echo "No SHA-256 for $tarball: set IBS_OPENSSL_SHA256 or add $tarball.sha256" >&2
        exit 1
    fi
    actual=$(sha256sum "$tarball" | cut -d' ' -f1)
    if [ "$actual" != "$expected" ]; then
        echo "$tarball has SHA-256 $actual, not $expected: not using it" >&2
        exit 1
    fi
    echo "$actual"
}

# Builds libcrypto for the target from the tarball $1, whose SHA-256 is $3, into the
# prefix $2.
build_openssl() {
    local tarball=$1 prefix=$2 sources=build/mingw/src
    rm -rf "$sources" "$prefix"
    mkdir -p "$sources"
    tar -xzf "$tarball" -C "$sources" --strip-components=1
    echo "Building OpenSSL for i686 mingw into $prefix" >&2
    (
        cd "$sources"
        ./Configure mingw --cross-compile-prefix=i686-w64-mingw32- CC=gcc-posix CXX=g++-posix \
            no-shared no-tests --prefix="$prefix" --libdir=lib
        make -j "$(nproc)" "${library_dirs[@]}" build_libs
        make "${library_dirs[@]}" install_dev
    ) >build/mingw/openssl-build.log 2>&1 || {
        tail -n 30 build/mingw/openssl-build.log >&2
        echo "OpenSSL's build failed; its log is build/mingw/openssl-build.log" >&2
        exit 1
    }
    rm -rf "$sources"
    build_stamp "$3" >"$prefix/build.stamp"
}

if [ -n "${IBS_MINGW_OPENSSL:-}" ]; then
    openssl_prefix=$(realpath "$IBS_MINGW_OPENSSL")
else
    source_tarball=${IBS_OPENSSL_SOURCE:-$default_source}
    # A clone without ../shared/deps fetches the release, checked before it is unpacked.
    if [ -z "${IBS_OPENSSL_SOURCE:-}" ] && [ ! -f "$source_tarball" ]; then
        source_tarball=$fetched_source
        if [ ! -f "$source_tarball" ]; then
            ensure_packages curl ca-certificates
            fetch_checked "${IBS_OPENSSL_URL:-$default_url}" "$source_tarball" "$default_sha256"
        fi
    fi
    if [ ! -f "$source_tarball" ]; then
        echo "OpenSSL's source tarball $source_tarball is not there" >&2
        echo "Point IBS_OPENSSL_SOURCE at one, or IBS_MINGW_OPENSSL at an OpenSSL built for mingw" >&2
        exit 1
    fi
    source_sha256=$(checked_sha256 "$source_tarball")
    mkdir -p build/mingw
    openssl_prefix=$PWD/build/mingw/$(basename "$source_tarball" .tar.gz)
    if [ ! -f "$openssl_prefix/lib/libcrypto.a" ] \
        || [ "$(cat "$openssl_prefix/build.stamp" 2>/dev/null)" != "$(build_stamp "$source_sha256")" ]; then
        build_openssl "$source_tarball" "$openssl_prefix" "$source_sha256"
    fi
fi

# The process tests drive the .exe from the Linux side: their Linux build is the one the
# release preset makes.
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target program_tests ibs_program_tests \
    ibs_terminal_tests

cmake --preset windows -DOPENSSL_ROOT_DIR="$openssl_prefix"
cmake --build --preset windows -j "$(nproc)"

# A private, headless Wine: its own prefix under build/, none of its messages, no menu
# entries written into $HOME.
export WINEPREFIX=$PWD/build/wine WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Creating the Wine prefix $WINEPREFIX" >&2
    wineboot -i >/dev/null 2>&1
    wineserver -w
fi
# One server for the whole run, and Wine's own services started before CTest: a server or a
# service that a test started would inherit CTest's output pipe and hold it open. A server
# that an interrupted run left behind would refuse the new one: the prefix is this build's
# own, so that one is ended first.
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p
trap 'wineserver -k || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1
ctest --preset windows -j "$(nproc)" </dev/null

# The C example, built against the Windows build of libibs as installed, as a program that
# uses the library is: its DLL, which needs no other DLL beside it, on Wine's search path.
# It signs and verifies a file in a folder of its own, and the Linux ibs must accept what it
# wrote.
windows_install=$PWD/build/windows-install
rm -rf "$windows_install"
cmake --install build/windows --prefix "$windows_install" >/dev/null
cmake -S examples -B build/windows-example --toolchain "$PWD/cmake/i686-w64-mingw32.cmake" \
    -D CMAKE_BUILD_TYPE=Release -D CMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -D CMAKE_PREFIX_PATH="$windows_install;$openssl_prefix"
cmake --build build/windows-example -j "$(nproc)"
example=$PWD/build/windows-example/sign_and_verify.exe
linux_ibs=$PWD/build/release/ibs
example_dir=$(mktemp -d)
trap 'rm -rf "$example_dir"; wineserver -k || true' EXIT
cp tests/vectors/fox.txt "$example_dir/"
library_path=$(winepath -w "$windows_install/bin")
# Windows' text mode ends the line in CR LF.
expected=$'fox.txt: Good signature from alice@example.org 2027\r'
if ! printed=$(cd "$example_dir" && WINEPATH=$library_path wine "$example" fox.txt </dev/null); then
    echo "sign_and_verify.exe fox.txt failed" >&2
    exit 1
fi
if [ "$printed" != "$expected" ]; then
    echo "sign_and_verify.exe fox.txt printed ${printed@Q}, not ${expected@Q}" >&2
    exit 1
fi
(cd "$example_dir" && "$linux_ibs" verify --authority authority.pub --id 'alice@example.org 2027' \
    fox.txt)
