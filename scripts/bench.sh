#!/usr/bin/env bash
# Measures what the program costs beyond the library's work: its whole run against the
# floor (bench/floor.cpp), the same library work with nothing else, both optimised, with
# standard input at end of file. The prime searches make single runs vary by a factor of
# three, and the machine's own load drifts, so the two alternate in many short rounds: each
# round's ratio compares runs made close together. Prints each round's medians and ratio,
# the medians of all runs, and last the median of the rounds' ratios as "ratio N".
#
#   IBS_BENCH_ROUNDS (default 20) rounds of IBS_BENCH_RUNS (default 100) runs of each
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

# The build to measure: the program alone by default; CI gives the release build that its
# tests made, the same optimised code, so that nothing is compiled twice.
preset=${IBS_BENCH_PRESET:-program}

rounds=${IBS_BENCH_ROUNDS:-20}
runs=${IBS_BENCH_RUNS:-100}

{
    ensure_packages "${build_packages[@]}" hyperfine
    build_preset "$preset"
} >&2

program=build/$preset/ibs-demo
floor=build/$preset/bench/ibs-floor
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

median() {
    sort -g "$1" | awk '{ t[NR] = $1 } END { print NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'
}

echo "$rounds rounds of $runs runs of each; medians in ms"
for round in $(seq 1 "$rounds"); do
    # Which of the two goes first alternates too.
    if [ $((round % 2)) -eq 1 ]; then order=("$program" "$floor"); else order=("$floor" "$program"); fi
    hyperfine -N --style none --warmup 3 --runs "$runs" --export-json "$results/round.json" \
        "${order[@]}" </dev/null >/dev/null
    # From hyperfine's JSON: each command's median, and its times (in seconds) added to
    # all of that command's times, one a line.
    awk -v program="$program" -v round="$round" -v dir="$results" '
        /"command":/ { name = ($0 ~ "\"" program "\"") ? "program" : "floor" }
        /"median":/ { gsub(/[ ,]/, ""); split($0, kv, ":"); median[name] = kv[2] }
        /"times": \[/ { inside = 1; next }
        inside && /\]/ { inside = 0 }
        inside { gsub(/[ ,]/, ""); print >> (dir "/" name ".times") }
        END {
            p = median["program"]; f = median["floor"]
            printf "round %d: program %.2f, floor %.2f, ratio %.3f\n", round, p * 1000, f * 1000, p / f
            print p / f >> (dir "/ratios")
        }
    ' "$results/round.json"
done

awk -v p="$(median "$results/program.times")" -v f="$(median "$results/floor.times")" \
    -v n=$((rounds * runs)) 'BEGIN { printf "all %d runs of each: program %.2f, floor %.2f\n", n, p * 1000, f * 1000 }'
awk -v r="$(median "$results/ratios")" 'BEGIN { printf "ratio %.2f\n", r }'
