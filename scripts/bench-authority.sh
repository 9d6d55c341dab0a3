#!/usr/bin/env bash
# Measures ibs-authority's enrolments through the whole server (HTTPS on one keep-alive
# connection, the request's limit counted, the token looked up and spent, the key made and
# checked, the log's row committed) against ibs_extract in process (bench/extract.cpp), side
# by side in one run, over SQLite and over a PostgreSQL of the run's own; and the latency of
# one enrolment on a new connection (its TLS handshake included). Everything runs on one
# core (taskset -c 0): the server, its PostgreSQL, curl as the client and the extraction.
# Prints the table that the README shows; it never fails on a time.
#
#   IBS_BENCH_ENROLMENTS (default 200) enrolments timed through the server, per database
#   IBS_BENCH_LATENCY (default 21) enrolments on a new connection each, whose median is shown
#   IBS_BENCH_PRESET (default program): the preset whose build is measured
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

preset=${IBS_BENCH_PRESET:-program}
enrolments=${IBS_BENCH_ENROLMENTS:-200}
latency=${IBS_BENCH_LATENCY:-21}

{
    ensure_packages "${build_packages[@]}" openssl curl postgresql
    build_preset "$preset"
} >&2

build=$PWD/build/$preset
authority=$build/ibs-authority
work=$(mktemp -d)
chmod 755 "$work"
pgdata=$work/pg/data
cleanup() {
    if [ -f "$pgdata/postmaster.pid" ]; then
        as_postgres "$pg_bin/pg_ctl" -D "$pgdata" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
system=$(. /etc/os-release 2>/dev/null && echo "$PRETTY_NAME" || uname -s)
machine="Measured on $(date -u +%F) on one core (taskset -c 0) of ${cpu:-$(uname -m)} ($(uname -m)), $system."

# PostgreSQL's programs run as the postgres user when this is root, as initdb insists.
pg_bin=$(printf '%s\n' /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
as_postgres() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

# The authority, the server's certificate for 127.0.0.1 and a configuration over each database.
cd "$work"
"$build/ibs" setup --out ca --no-passphrase >/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout tls-ca.key \
    -out tls-ca.pem -subj "/CN=ibs bench CA" -days 1 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key \
    -out server.csr -subj /CN=localhost 2>/dev/null
echo "subjectAltName = IP:127.0.0.1" >server.ext
openssl x509 -req -in server.csr -CA tls-ca.pem -CAkey tls-ca.key -CAcreateserial \
    -out server.pem -days 1 -extfile server.ext 2>/dev/null

mkdir pg
[ "$(id -u)" -ne 0 ] || chown postgres: pg
as_postgres "$pg_bin/initdb" -D "$pgdata" -A trust -U ibs -E UTF8 --locale=C >/dev/null
as_postgres taskset -c 0 "$pg_bin/pg_ctl" -D "$pgdata" -l "$work/pg/log" -w \
    -o "-k $work/pg -c listen_addresses=" start >/dev/null

configure() {
    cat <<EOF
[server]
listen = "127.0.0.1:0"
certificate = "server.pem"
private_key = "server.key"

[authority]
public = "ca.pub"
key = "ca.key"

[identities]
allow = ["*@example.org"]

[database]
url = "$1"

[limits]
requests_per_address_per_minute = 1000000
EOF
}
configure "sqlite:$work/bench.db" >sqlite.toml
configure "postgresql:///postgres?host=$work/pg&user=ibs" >postgresql.toml

# Seconds as a decimal from two date +%s%N.
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", (b - a) / 1e9 }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One curl config's transfer of a key for identity $1 with token $2.
transfer() {
    cat <<EOF
url = "https://ADDRESS/v1/keys"
cacert = "tls-ca.pem"
header = "Content-Type: application/json"
data = "{\"identity\": \"$1\", \"token\": \"$2\"}"
output = "/dev/null"
write-out = "%{http_code} %{num_connects}\n"
EOF
}

# Over the database of $1.toml: enrolments per second on one connection, and the median
# seconds of one on a new connection.
measure() {
    local config=$1.toml k token
    : >"$1.timed" && : >"$1.single"
    for k in $(seq 1 "$enrolments"); do
        token=$("$authority" token --config "$config" --id "$1-$k@example.org")
        [ "$k" -eq 1 ] || echo next >>"$1.timed"
        transfer "$1-$k@example.org" "$token" >>"$1.timed"
    done
    for k in $(seq 1 "$latency"); do
        echo "$1-single-$k@example.org $("$authority" token --config "$config" --id "$1-single-$k@example.org")" >>"$1.single"
    done
    taskset -c 0 "$authority" serve --config "$config" >"$1.out" 2>"$1.log" &
    local server=$! waited=0
    while ! grep -q '^listening on ' "$1.out" && [ "$waited" -lt 100 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    address=$(sed -n 's/^listening on //p' "$1.out")
    [ -n "$address" ] || { echo "bench-authority: the server did not start: $(cat "$1.log")" >&2; exit 1; }
    sed -i "s|ADDRESS|$address|" "$1.timed"
    # One enrolment first, so that nothing timed is the server's or database's first.
    read -r id token <<<"$(head -n 1 "$1.single")"
    curl -s --cacert tls-ca.pem -o /dev/null -d "{\"identity\": \"$id\", \"token\": \"$token\"}" \
        "https://$address/v1/keys"
    local start end
    start=$(date +%s%N)
    taskset -c 0 curl -s -K "$1.timed" >"$1.codes"
    end=$(date +%s%N)
    if [ "$(grep -c '^200 ' "$1.codes")" -ne "$enrolments" ]; then
        echo "bench-authority: not every enrolment over $1 gave a key" >&2
        exit 1
    fi
    # The connection kept alive: one connect for the lot.
    if [ "$(awk '{ n += $2 } END { print n }' "$1.codes")" -ne 1 ]; then
        echo "bench-authority: the enrolments over $1 did not share one connection" >&2
        exit 1
    fi
    local rate
    rate=$(awk -v n="$enrolments" -v s="$(elapsed "$start" "$end")" 'BEGIN { printf "%.1f", n / s }')
    tail -n +2 "$1.single" | while read -r id token; do
        taskset -c 0 curl -s --cacert tls-ca.pem -o /dev/null -w '%{http_code} %{time_total}\n' \
            -d "{\"identity\": \"$id\", \"token\": \"$token\"}" "https://$address/v1/keys"
    done >"$1.latency"
    if grep -vq '^200 ' "$1.latency"; then
        echo "bench-authority: not every single enrolment over $1 gave a key" >&2
        exit 1
    fi
    kill -TERM "$server" && wait "$server"
    echo "$rate $(cut -d' ' -f2 "$1.latency" | median)"
}

measure sqlite >sqlite.result
measure postgresql >postgresql.result
read -r sqlite_rate sqlite_latency <sqlite.result
read -r postgres_rate postgres_latency <postgresql.result
extract_seconds=$(taskset -c 0 "$build/bench/ibs-extract-rate" ca.key "$enrolments")
extract_rate=$(awk -v s="$extract_seconds" 'BEGIN { printf "%.1f", 1 / s }')

# A row: the database, enrolments per second, extractions per second, their ratio, latency.
row() {
    awk -v db="$1" -v r="$2" -v e="$extract_rate" -v l="$3" 'BEGIN {
        printf "| %s | %.0f | %.0f | %.2f | %.1f ms |\n", db, r, e, r / e, l * 1000 }'
}
echo "| database | enrolments/s through the server | ibs_extract/s in process | ratio | latency of one enrolment |"
echo "|---|---|---|---|---|"
row SQLite "$sqlite_rate" "$sqlite_latency"
row PostgreSQL "$postgres_rate" "$postgres_latency"
echo
echo "$machine $enrolments enrolments a database on one keep-alive connection; the latency is the median of $((latency - 1)) on a new connection each."
