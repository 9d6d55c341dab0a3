#!/usr/bin/env bash
# Builds the program where needed and runs it. Everything but the program's own output
# goes to standard error, so that its output can be piped on as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

{
    ensure_packages "${build_packages[@]}"
    build_preset program
} >&2

exec build/program/ibs-demo "$@"
