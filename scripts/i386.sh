#!/usr/bin/env bash
# Builds the program and its tests as a 32-bit x86 program, with GoogleTest built from its
# packaged sources for that target, and runs the whole suite. Its preset leaves ibs-authority
# out (IBS_AUTHORITY OFF): the server's libraries are not installed for i386 here.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

enable_i386_packages
ensure_packages "${build_packages[@]}" g++-multilib libssl-dev:i386 libgtest-dev git
build_and_test i386
