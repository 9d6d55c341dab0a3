#!/usr/bin/env bash
# ibs.h is the programs' only door to the library: no file under programs/ includes the
# library's insides (library/...) or the demonstration (demo/...); of the library they take
# <ibs.h> alone, which is library/include's. ibs explain, which shows the numbers beneath the
# library, is the exception: programs/ibs/explain/ and programs/ibs/explain.cpp.
#   bash include_test.sh SOURCE_FOLDER
set -euo pipefail
export LC_ALL=C
cd "$1"
[ -d programs ] || { echo "$1 has no programs/ folder" >&2; exit 1; }
failed=0

# An include directive whose path has a folder library/ or demo/ anywhere in it.
inside='^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*/)?(library|demo)/'

while IFS= read -r -d '' file; do
    case "$file" in
    programs/ibs/explain/* | programs/ibs/explain.cpp) continue ;;
    esac
    while IFS=: read -r line text; do
        header=$(sed -E 's/^[^"<]*["<]([^">]*).*/\1/' <<<"$text")
        echo "$file:$line: includes $header: a program takes <ibs.h> alone of the library, and nothing of demo/" >&2
        failed=1
    done < <(grep -nE "$inside" "$file" || true)
done < <(find programs -type f -print0 | sort -z)

[ "$failed" -eq 0 ] && echo "no program but ibs explain includes the library's insides or the demonstration"
exit "$failed"
