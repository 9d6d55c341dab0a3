#!/usr/bin/env bash
# fetch_checked (scripts/fetch.sh) against a server on the loopback address: a tarball with
# the SHA-256 expected is kept, and one with another SHA-256, or none at all, is refused
# with nothing of it left behind.
#   bash fetch_test.sh scripts/fetch.sh
set -euo pipefail
source "$1"

work=$(mktemp -d)
server=
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/served"
printf 'not the release\n' | gzip >"$work/served/openssl.tar.gz"
served_sha256=$(sha256sum "$work/served/openssl.tar.gz" | cut -d' ' -f1)
release_sha256=67ebca7e50d17383028045486653492195b83db95f8558709701bb47b5c1ef81

# Port 0: the system picks a free port, which the server prints.
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/served" >"$work/server.log" 2>&1 &
server=$!
port=
for _ in $(seq 100); do
    port=$(sed -n 's/.* port \([0-9][0-9]*\).*/\1/p' "$work/server.log" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "The loopback server did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
fi
url=http://127.0.0.1:$port

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# name, path on the server, expected SHA-256, whether it is kept, what the refusal says
while IFS='|' read -r name path expected kept says; do
    dest=$work/fetched/$name/openssl.tar.gz
    status=0
    fetch_checked "$url/$path" "$dest" "$expected" 2>"$work/err" || status=$?
    if [ "$kept" = yes ]; then
        [ "$status" -eq 0 ] || fail "$name: exit $status: $(cat "$work/err")"
        cmp -s "$dest" "$work/served/openssl.tar.gz" || fail "$name: not the served bytes"
    else
        [ "$status" -ne 0 ] || fail "$name: accepted"
        [ ! -e "$dest" ] || fail "$name: left $dest"
        for word in $says; do
            grep -qF -- "$word" "$work/err" || fail "$name: does not say $word: $(cat "$work/err")"
        done
    fi
    [ ! -e "$dest.part" ] || fail "$name: left $dest.part"
done <<TABLE
matching|openssl.tar.gz|$served_sha256|yes|
wrong_sha256|openssl.tar.gz|$release_sha256|no|SHA-256 $served_sha256 $release_sha256
not_served|missing.tar.gz|$release_sha256|no|$url/missing.tar.gz
TABLE

[ "$failures" -eq 0 ] || exit 1
echo "fetch_checked: every case passed"
