#!/usr/bin/env bash
# Builds ibs where needed and runs it with the arguments given, from the folder it was
# called in. Everything but the program's own output goes to standard error.
set -euo pipefail
here=$PWD
cd "$(dirname "$0")/.."
source scripts/setup.sh

{
    ensure_packages "${build_packages[@]}"
    build_preset program
} >&2

program=$PWD/build/program/ibs
cd "$here"
exec "$program" "$@"
