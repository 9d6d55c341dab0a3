#!/usr/bin/env bash
# Builds, tests and installs with CMake's plain commands and no preset, as on a system
# that these scripts do not know: the defaults alone must give the optimised program, the
# whole suite, and bin/ibs-demo under the install prefix.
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

# The installed program runs, and is the only file installed.
installed=$(find "$prefix" -type f)
if [ "$installed" != "$prefix/bin/ibs-demo" ]; then
    echo "Installed files, not just $prefix/bin/ibs-demo:" >&2
    echo "$installed" >&2
    exit 1
fi
"$prefix/bin/ibs-demo" </dev/null >/dev/null
echo "Installed and ran $prefix/bin/ibs-demo"
