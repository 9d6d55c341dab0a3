#!/usr/bin/env bash
# Builds the program and its tests as a 32-bit x86 program, with GoogleTest built from its
# packaged sources for that target, and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "Debian's i386 packages are not enabled." >&2
        echo "Enable them with: sudo dpkg --add-architecture i386 && sudo apt-get update" >&2
        exit 1
    fi
    echo "Enabling Debian's i386 packages" >&2
    dpkg --add-architecture i386
fi
ensure_packages "${build_packages[@]}" g++-multilib libssl-dev:i386 libgtest-dev
build_and_test i386
