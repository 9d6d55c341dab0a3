#!/usr/bin/env bash
# Builds, tests and installs with CMake's plain commands and no preset, as on a system
# that these scripts do not know: the defaults alone must give the optimised programs, the
# whole suite, and bin/ibs-demo, bin/ibs and ibs's manual page under the install prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

ensure_packages "${build_packages[@]}" libgtest-dev
prefix=build/plain-install
rm -rf "$prefix"
cmake -S . -B build/plain
cmake --build build/plain -j "$(nproc)"
ctest --test-dir build/plain -j "$(nproc)" </dev/null
cmake --install build/plain --prefix "$prefix"

# The installed programs run, and they and the manual page are the only files installed.
expected=$(printf '%s\n' "$prefix/bin/ibs" "$prefix/bin/ibs-demo" "$prefix/share/man/man1/ibs.1")
installed=$(find "$prefix" -type f | LC_ALL=C sort)
if [ "$installed" != "$expected" ]; then
    echo "Installed files, not just the two programs and the manual page:" >&2
    echo "$installed" >&2
    exit 1
fi
"$prefix/bin/ibs-demo" </dev/null >/dev/null
# ibs's process tests, run against the installed program.
build/plain/tests/ibs/ibs_program_tests "$prefix/bin/ibs" </dev/null
echo "Installed and ran $prefix/bin/ibs-demo and $prefix/bin/ibs"
