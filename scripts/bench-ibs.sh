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
# Then, on 8 cores (taskset -c 0-7, or all of them where there are fewer), ibs sign -r and
# ibs verify -r of 10,000 files of 1 KiB in one call on the default -j against -j 1, beside
# libcrypto's RSA-3072 signing on as many threads against one, and 100,000 files verified in
# one call with its peak memory (bench/many.cpp).
#
#   IBS_BENCH_ROUNDS (default 10) rounds; IBS_BENCH_DIGEST_MIB (default 1024) MiB digested
#   IBS_BENCH_FILES (default 10000) files in one call; IBS_BENCH_PEAK_FILES (default 100000)
#   files in the call whose peak memory is measured; IBS_BENCH_MANY_ROUNDS (default 3) rounds
#   IBS_BENCH_PRESET (default program): the preset whose build is measured
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

# The build to measure: the program alone by default; CI gives the release build that its
# tests made, the same optimised code, so that nothing is compiled twice.
preset=${IBS_BENCH_PRESET:-program}

rounds=${IBS_BENCH_ROUNDS:-10}
digest_mib=${IBS_BENCH_DIGEST_MIB:-1024}
files=${IBS_BENCH_FILES:-10000}
peak_files=${IBS_BENCH_PEAK_FILES:-100000}
many_rounds=${IBS_BENCH_MANY_ROUNDS:-3}

{
    ensure_packages "${build_packages[@]}" openssl
    build_preset "$preset"
} >&2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
system=$(. /etc/os-release 2>/dev/null && echo "$PRETTY_NAME" || uname -s)
machine="Measured on $(date -u +%F) on $(nproc) cores of ${cpu:-$(uname -m)} ($(uname -m)), $system, $(openssl version | cut -d' ' -f1-2)."

build/$preset/bench/ibs-cost "$PWD/build/$preset/ibs" "$work" "$rounds" "$digest_mib" "$machine"

cores=$(( $(nproc) < 8 ? $(nproc) : 8 ))
mkdir "$work/many"
taskset -c "0-$((cores - 1))" build/$preset/bench/ibs-many "$PWD/build/$preset/ibs" "$work/many" \
    "$files" "$peak_files" "$many_rounds" "$machine Under taskset -c 0-$((cores - 1))."
