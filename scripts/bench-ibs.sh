#!/usr/bin/env bash
# Measures ibs against the library's RSA-3072 signature, the same security level, side by
# side in one run (bench/cost.cpp): signing, verifying one signature and many, extraction,
# digesting a large file through ibs sign against openssl dgst -sha512, and ibs sign and
# ibs verify of 1,000 small files in one call each; and ibs's signing and verifying under its
# clearing allocator against libcrypto's plain malloc and free. Prints each round's ratios,
# one line per figure (the median of the rounds' ratios, against its target) and the table
# that the README shows, with the machine it ran on.
#
# One call's fixed cost: ibs verify and ibs sign of one file, each against ibs --version and
# the call's own work in process (for sign, with one durable write), then those parts.
#
#   IBS_BENCH_ROUNDS (default 10) rounds; IBS_BENCH_DIGEST_MIB (default 1024) MiB digested
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

rounds=${IBS_BENCH_ROUNDS:-10}
digest_mib=${IBS_BENCH_DIGEST_MIB:-1024}

{
    ensure_packages "${build_packages[@]}" openssl
    build_preset program
} >&2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
system=$(. /etc/os-release 2>/dev/null && echo "$PRETTY_NAME" || uname -s)
machine="Measured on $(date -u +%F) on $(nproc) cores of ${cpu:-$(uname -m)} ($(uname -m)), $system, $(openssl version | cut -d' ' -f1-2)."

build/program/bench/ibs-cost "$PWD/build/program/ibs" "$work" "$rounds" "$digest_mib" "$machine"
