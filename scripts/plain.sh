#!/usr/bin/env bash
# Builds, tests and installs with CMake's plain commands and no preset, as on a system
# that these scripts do not know: the defaults alone must give the optimised programs, the
# whole suite, the shared library with its header, CMake package and pkg-config file, and
# ibs's manual page under the install prefix. Then builds the library's examples against
# that install as an outside program would, and the same once more with the static library.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

ensure_packages "${build_packages[@]}" libgtest-dev pkg-config python3 openssl git postgresql python3-aiosmtpd
prefix=$PWD/build/plain-install
rm -rf "$prefix"
# IBS_PLAIN_SUITE=0 is for a run that has just built and run the suite in the release
# preset's build (scripts/test.sh), the same Release build by the same CMakeLists with the
# same default of BUILD_TESTING, the preset adding only warnings as errors and a compile
# database: then the suite is neither built nor run again here, and ibs's process tests are
# that build's, run against this install.
plain_build=build/plain
if [ "${IBS_PLAIN_SUITE:-1}" != 0 ]; then
    cmake -S . -B "$plain_build"
    cmake --build "$plain_build" -j "$(nproc)"
    ctest --test-dir "$plain_build" -j "$(nproc)" </dev/null
    program_tests=$plain_build/tests/programs/ibs/ibs_program_tests
else
    program_tests=build/release/tests/programs/ibs/ibs_program_tests
    if [ ! -x "$program_tests" ]; then
        echo "IBS_PLAIN_SUITE=0 wants the release preset's build of the suite: run scripts/test.sh first" >&2
        exit 1
    fi
    # A tree of its own, whose cache does not hold the suite off for a later whole run.
    plain_build=build/plain-programs
    cmake -S . -B "$plain_build" -DBUILD_TESTING=OFF
    cmake --build "$plain_build" -j "$(nproc)"
fi
cmake --install "$plain_build" --prefix "$prefix"

# What the install holds, files and links, and nothing more.
listed() { (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort); }
expected_install() {
    printf '%s\n' bin/ibs bin/ibs-demo bin/ibs-git include/ibs.h lib/cmake/ibs/ibsConfig.cmake \
        lib/cmake/ibs/ibsConfigVersion.cmake lib/cmake/ibs/ibsTargets.cmake \
        "lib/cmake/ibs/ibsTargets-release.cmake" lib/pkgconfig/ibs.pc share/man/man1/ibs.1 \
        share/man/man1/ibs-git.1 lib/systemd/user/ibs-agent.service "$@" |
        LC_ALL=C sort
}
check_install() {
    local installed
    installed=$(listed "$prefix")
    if [ "$installed" != "$(expected_install "$@")" ]; then
        echo "The install under $prefix is not what it should be:" >&2
        diff <(expected_install "$@") <(echo "$installed") >&2 || true
        exit 1
    fi
}
# ibs-authority, its manual, its systemd unit and its user, and ibs enrol's client, on Linux, where the
# build has them.
authority_files=(bin/ibs-authority bin/ibs-enrol lib/systemd/system/ibs-authority.service lib/sysusers.d/ibs-authority.conf
    share/man/man1/ibs-authority.1)
check_install lib/libibs.so lib/libibs.so.1 lib/libibs.so.1.1.0 "${authority_files[@]}"

# The shared library exports the calls of its interface and nothing else (its version
# node, IBS_1, is an absolute symbol of the linker's, not code).
exported=$(nm -D --defined-only --format=posix "$prefix/lib/libibs.so.1" | awk '$2 != "A" {print $1}' |
    sed 's/@.*//' | LC_ALL=C sort -u)
interface=$(printf '%s\n' ibs_version ibs_status_text ibs_setup ibs_authority_read \
    ibs_authority_write ibs_authority_public ibs_public_read ibs_public_write \
    ibs_public_fingerprint ibs_extract ibs_user_key_read ibs_user_key_write \
    ibs_user_key_identity ibs_user_key_authority ibs_user_key_public \
    ibs_extract_begin ibs_extract_finish ibs_identity_check ibs_namespace_check \
    ibs_file_kind ibs_file_check \
    ibs_signature_read ibs_signature_authority ibs_signature_identity ibs_signature_namespace \
    ibs_sign ibs_sign_digest ibs_verify ibs_verify_digest ibs_verify_digests \
    ibs_authority_free ibs_public_free ibs_user_key_free ibs_signature_free ibs_buffer_free |
    LC_ALL=C sort)
if [ "$exported" != "$interface" ]; then
    echo "libibs.so.1 exports other symbols than its interface's calls:" >&2
    diff <(echo "$interface") <(echo "$exported") >&2 || true
    exit 1
fi

"$prefix/bin/ibs-demo" </dev/null >/dev/null
# ibs's process tests, run against the installed program, which finds its library itself.
env -u LD_LIBRARY_PATH "$program_tests" "$prefix/bin/ibs" </dev/null

# An example signs a file and verifies it; ibs and openssl read what it wrote.
run_example() {
    local dir
    dir=$(mktemp -d build/plain-example.XXXXXX)
    printf 'The quick brown fox jumps over the lazy dog' >"$dir/fox.txt"
    (cd "$dir" && "$@" fox.txt) >"$dir/said"
    grep -qx 'fox.txt: Good signature from alice@example.org 2027' "$dir/said"
    (cd "$dir" && "$prefix/bin/ibs" verify --authority authority.pub \
        --id 'alice@example.org 2027' fox.txt) >/dev/null
    openssl pkey -pubin -in "$dir/authority.pub" -noout
    rm -rf "$dir"
}
build_examples() {
    rm -rf build/plain-examples
    cmake -S examples -B build/plain-examples -DCMAKE_PREFIX_PATH="$prefix"
    cmake --build build/plain-examples
    run_example "$PWD/build/plain-examples/sign_and_verify"
    # pkg-config's flags, as a Makefile would use them.
    local flags
    flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config "$@" --cflags --libs ibs)
    # shellcheck disable=SC2086 # the flags are words
    cc -std=c99 -Wall -Wextra -Werror -o build/plain-examples/by_pkg_config \
        examples/sign_and_verify.c $flags -Wl,-rpath,"$prefix/lib"
    run_example "$PWD/build/plain-examples/by_pkg_config"
}
build_examples
# The Python package from its sources, over the installed library.
IBS_LIBRARY="$prefix/lib/libibs.so.1" PYTHONPATH="$PWD/python" PYTHONDONTWRITEBYTECODE=1 \
    run_example python3 "$PWD/examples/sign_and_verify.py"

# The static library instead: installed alone, and an outside program links it.
rm -rf "$prefix" build/plain-static
cmake -S . -B build/plain-static -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF
cmake --build build/plain-static -j "$(nproc)"
cmake --install build/plain-static --prefix "$prefix"
check_install lib/libibs.a "${authority_files[@]}"
build_examples --static
echo "Installed and ran $prefix/bin/ibs-demo, $prefix/bin/ibs and the library's examples"
