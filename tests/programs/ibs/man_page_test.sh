#!/usr/bin/env bash
# ibs's manual as a terminal of 80 columns shows it (`MANWIDTH=80 man -l doc/ibs.1` lays it
# out no wider): no line wider than 80 characters; and no formula split across two lines,
# there or in any narrower terminal down to 60 columns, so that a formula is held whole by
# its unbreakable spaces rather than by where the words happen to fall.
#   bash man_page_test.sh doc/ibs.1
set -euo pipefail
export LC_ALL=C.UTF-8  # so that a line's length counts characters, not bytes

# Plain text: no escape sequences (-c) and no overstriking for bold or underline (-b, -o, -u).
lay_out() {
    groff -t -man -Tutf8 -rLL="$1n" -rLT="$1n" -P-cbou "$2"
}

# How many times the text holds the term (grep fails when it holds none).
count() {
    { grep -oF -- "$1" <<<"$2" || true; } | wc -l
}

# Terms as they print, each of which must stay on one line.
terms=('e = 2^256 + 297' '2^64 - 1' 'e = 1' 'e = 3' '(0, 0)')

failed=0
page=$(lay_out 80 "$1")
while IFS= read -r line; do
    if [ "${#line}" -gt 80 ]; then
        echo "wider than 80 (${#line}): $line" >&2
        failed=1
    fi
done <<<"$page"

# A term that a line break splits is found in the page's lines joined, not in its lines
# (with the spaces that fill a line squeezed in both).
for width in $(seq 60 80); do
    squeezed=$(lay_out "$width" "$1" | tr -s ' ')
    joined=$(tr '\n' ' ' <<<"$squeezed" | tr -s ' ')
    for term in "${terms[@]}"; do
        whole=$(count "$term" "$squeezed")
        anywhere=$(count "$term" "$joined")
        if [ "$whole" -ne "$anywhere" ]; then
            echo "split across lines at $width columns: $term" >&2
            failed=1
        fi
    done
done

if [ "$failed" -ne 0 ]; then
    echo "$page" >&2
    exit 1
fi
echo "the manual fits 80 columns, its formulas whole"
