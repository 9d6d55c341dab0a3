#!/usr/bin/env bash
# ibs-demo and ibs under the configuration that OPENSSL_CONF names, as a user's machine runs
# them: ibs-demo loads it as libcrypto's programs do and must verify both runs, or, with
# --demo-cannot-compute, say so in one line a run and exit 1; ibs ignores it and must extract,
# sign and verify, and accept the known signature.
#
# Usage: programs_test.sh IBS-DEMO IBS VECTORS [--demo-cannot-compute]
set -euo pipefail
demo=$1 ibs=$2 vectors=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

status=0
"$demo" </dev/null >demo.out || status=$?
printed=$(head -n 2 demo.out)
if [ "${4:-}" = --demo-cannot-compute ]; then
    expected=$'Error -- p\nError -- key' expected_status=1
else
    expected=$'cmp: 0\ncmp: 0' expected_status=0
fi
if [ "$printed" != "$expected" ] || [ "$status" != "$expected_status" ]; then
    echo "ibs-demo printed ${printed@Q} and exited $status, not ${expected@Q} and $expected_status" >&2
    exit 1
fi

"$ibs" extract --authority "$vectors/authority.key" --id 'alice@example.org 2027' \
    --no-passphrase --out alice.key
cp "$vectors/fox.txt" "$vectors/fox.txt.sig" .
"$ibs" verify --authority "$vectors/authority.pub" --id 'Zoë 张伟 2027' fox.txt
"$ibs" sign --key alice.key --force fox.txt
said=$("$ibs" verify --authority "$vectors/authority.pub" --id 'alice@example.org 2027' fox.txt)
if [ "$said" != 'fox.txt: Good signature from alice@example.org 2027' ]; then
    echo "ibs verify said ${said@Q}" >&2
    exit 1
fi
