#!/usr/bin/env bash
# Builds the program and its tests where needed and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

ensure_packages "${build_packages[@]}" libgtest-dev
cmake --preset release
cmake --build --preset release -j "$(nproc)"
ctest --preset release -j "$(nproc)" </dev/null
