#!/usr/bin/env bash
# The library's calls in many threads at once on shared objects, and ibs -j's threads, under
# ThreadSanitizer: only the thread tests and what they link are built, and any report fails
# the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

ensure_packages "${build_packages[@]}" libgtest-dev
cmake --preset tsan
cmake --build --preset tsan -j "$(nproc)"
ctest --preset tsan </dev/null
