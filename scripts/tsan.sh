#!/usr/bin/env bash
# The library's calls in many threads at once on shared objects, under ThreadSanitizer: only
# the thread test and what it links are built, and any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

ensure_packages "${build_packages[@]}" libgtest-dev
cmake --preset tsan
cmake --build --preset tsan -j "$(nproc)"
ctest --preset tsan </dev/null
