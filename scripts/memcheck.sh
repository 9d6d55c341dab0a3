#!/usr/bin/env bash
# Runs the real programs under valgrind's memcheck, as they are and with each of their calls
# that can fail made to fail: any memory error, or any definite or indirect leak, fails the run.
# They are the release build's programs: the memcheck preset adds its tests to that build.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

ensure_packages "${build_packages[@]}" libgtest-dev valgrind git
build_and_test memcheck
