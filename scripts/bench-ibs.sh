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
# one call with its peak memory (bench/many.cpp); then a release by its manifest (below).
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


# A release signed as a whole: ibs sign and verify --manifest of the same small files in one
# call against -r with a .sig each (one signature against one a file), then a release of
# IBS_BENCH_DIGEST_MIB MiB in 16 files verified by its manifest against sha512sum -c of the
# same manifest: on one core (-j 1 under taskset -c 0; target: at most 1.1 times
# sha512sum's time) and on the cores above (the default -j; target: less than sha512sum's).
# Each figure is the median of IBS_BENCH_MANY_ROUNDS rounds, the sides alternating.
ibs=$PWD/build/$preset/ibs
keys=$work/release-keys
mkdir "$keys"
"$ibs" setup --out "$keys/ca" --no-passphrase >/dev/null
"$ibs" extract --authority "$keys/ca.key" --id bench@example.org --out "$keys/user.key" --no-passphrase
sign=("$ibs" sign --key "$keys/user.key" -q --force)
verify=("$ibs" verify --authority "$keys/ca.pub" --id bench@example.org -q)

# The seconds that a command takes; it must succeed.
seconds() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null || { echo "bench-ibs: failed: $*" >&2; exit 1; }
    end=$(date +%s%N)
    echo "$(( (end - start) / 1000000 ))e-3"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Name, the first side's median seconds, the second's, the first's name, the second's.
row() { awk -v name="$1" -v a="$2" -v b="$3" -v an="$4" -v bn="$5" -v target="$6" \
    'BEGIN { printf "%-40s %8.3f s %-22s %8.3f s %-18s %5.2f x  %s\n", name, a, an, b, bn, a / b, target }'; }

small=$work/release-small
mkdir -p "$small/manifest" "$small/per-file"
head -c $((files * 1024)) /dev/urandom | split -b 1024 -a 6 - "$small/manifest/f"
cp -r "$small/manifest/." "$small/per-file/"
large=$work/release-large
mkdir "$large"
head -c $((digest_mib * 1024 * 1024)) /dev/urandom | split -b $((digest_mib * 64 * 1024)) -a 2 - "$large/part"
"${sign[@]}" --manifest "$large/MANIFEST"

declare -A times
for _ in $(seq "$many_rounds"); do
    times[sign_manifest]+="$(seconds "${sign[@]}" --manifest "$small/manifest/MANIFEST") "
    times[sign_r]+="$(seconds "${sign[@]}" -r "$small/per-file") "
    times[verify_manifest]+="$(seconds "${verify[@]}" --manifest "$small/manifest/MANIFEST") "
    times[verify_r]+="$(seconds "${verify[@]}" -r "$small/per-file") "
    times[sha_one]+="$(cd "$large" && seconds taskset -c 0 sha512sum --quiet -c MANIFEST) "
    times[ibs_one]+="$(seconds taskset -c 0 "${verify[@]}" -j 1 --manifest "$large/MANIFEST") "
    times[ibs_all]+="$(seconds taskset -c "0-$((cores - 1))" "${verify[@]}" --manifest "$large/MANIFEST") "
    times[sha_all]+="$(cd "$large" && seconds taskset -c "0-$((cores - 1))" sha512sum --quiet -c MANIFEST) "
done
m() { tr ' ' '\n' <<<"${times[$1]}" | sed '/^$/d' | median; }
echo
echo "A release signed as a whole, $many_rounds rounds, medians:"
row "sign $files files of 1 KiB" "$(m sign_manifest)" "$(m sign_r)" "--manifest" "-r" ""
row "verify $files files of 1 KiB" "$(m verify_manifest)" "$(m verify_r)" "--manifest" "-r" ""
row "verify $digest_mib MiB in 16 files, 1 core" "$(m ibs_one)" "$(m sha_one)" "--manifest -j 1" \
    "sha512sum -c" "(target: at most 1.10 x)"
row "verify $digest_mib MiB in 16 files, $cores cores" "$(m ibs_all)" "$(m sha_all)" "--manifest" \
    "sha512sum -c" "(target: less than 1 x)"
