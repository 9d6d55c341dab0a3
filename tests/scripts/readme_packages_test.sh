#!/usr/bin/env bash
# doc/building.md's table of the packages that each script installs, against the scripts: the
# row "every script" names setup.sh's build_packages, each script's row names exactly the
# other packages of its ensure_packages calls, every script that calls it has a row, and
# nothing but setup.sh runs apt-get install.
#   bash readme_packages_test.sh SOURCE_FOLDER
set -euo pipefail
cd "$1"
page=doc/building.md
failed=0

fail() {
    echo "$*" >&2
    failed=1
}

# One name a line, sorted, from words on standard input.
names() {
    tr ' ' '\n' | sed '/^$/d' | sort -u | tr '\n' ' '
}

# The packages that a script's ensure_packages calls name, the build's set left out.
script_packages() {
    grep -E '^[^#]*\bensure_packages ' "$1" | sed 's/.*ensure_packages //' \
        | sed 's/"\${build_packages\[@\]}"//' | names
}

# The table's rows: from its header to the first line that is not a row.
rows=$(sed -n '/^| Script | Packages it installs |$/,/^[^|]/p' "$page" | grep '^|' | tail -n +3)
[ -n "$rows" ] || fail "$page: no table headed \"| Script | Packages it installs |\""

# A row's packages: the names in backquotes, without a space, in its second cell.
row_packages() {
    cut -d'|' -f3 <<<"$1" | grep -oE '`[^` ]+`' | tr -d '`' | names
}

every=$(grep '^| every script |' <<<"$rows" || true)
wanted=$(sed -n 's/^build_packages=(\(.*\))$/\1/p' scripts/setup.sh | names)
[ "$(row_packages "$every")" = "$wanted" ] \
    || fail "$page's row \"every script\" names \"$(row_packages "$every")\"; setup.sh's build_packages are \"$wanted\""

for script in scripts/*.sh; do
    [ "$script" = scripts/setup.sh ] && continue
    grep -qE '^[^#]*\bensure_packages ' "$script" || continue
    row=$(grep -F "\`$script\`" <<<"$rows" || true)
    if [ -z "$row" ]; then
        fail "$page's table has no row for $script"
        continue
    fi
    [ "$(row_packages "$row")" = "$(script_packages "$script")" ] \
        || fail "$page says $script installs \"$(row_packages "$row")\"; it installs \"$(script_packages "$script")\""
done

while IFS= read -r script; do
    [ -f "$script" ] || fail "$page's table names $script, which is not there"
done < <(cut -d'|' -f2 <<<"$rows" | grep -oE '`scripts/[^`]+`' | tr -d '`')

for file in scripts/*.sh .ci/run; do
    [ "$file" = scripts/setup.sh ] && continue
    if grep -qE '^[^#]*apt-get +install' "$file"; then
        fail "$file runs apt-get install itself: give its packages to ensure_packages"
    fi
done

[ "$failed" -eq 0 ] && echo "$page names every package that the scripts install"
exit "$failed"
