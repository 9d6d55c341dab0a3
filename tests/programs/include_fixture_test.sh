#!/usr/bin/env bash
# include_test.sh on a small tree of its own: it names each include of the library's
# insides or of the demonstration by file and line, however the directive is spaced or its
# path written, and lets through <ibs.h>, core/, programs/, a comment, and ibs explain's files.
#   bash include_fixture_test.sh TESTS_FOLDER
set -euo pipefail
export LC_ALL=C
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/programs/ibs/explain" "$tree/programs/files/posix"

printf '%s\n' '#include <ibs.h>' '#include "core/text.h"' '#include "programs/files/input.h"' \
    '// #include "library/profile/profile.h" was here' >"$tree/programs/ibs/show.cpp"
printf '%s\n' '#include "library/profile/operations.h"' '#include "demo/signature/scheme.h"' \
    >"$tree/programs/ibs/explain/walk.cpp"
printf '%s\n' '#include "programs/ibs/explain/walk.h"' '#include "demo/app/console.h"' \
    >"$tree/programs/ibs/explain.cpp"
printf '%s\n' '#include <ibs.h>' '#include "library/profile/profile.h"' >"$tree/programs/ibs/sign.cpp"
printf '%s\n' '#include "demo/signature/scheme.h"' >"$tree/programs/ibs/explainer.cpp"
printf '%s\n' '' '  #  include <demo/app/console.h>' >"$tree/programs/files/console.h"
printf '%s\n' '#include "../../../library/beneath.h"' '#include <library/include/ibs.h>' \
    >"$tree/programs/files/posix/terminal.cpp"

expected="programs/files/console.h:2: includes demo/app/console.h
programs/files/posix/terminal.cpp:1: includes ../../../library/beneath.h
programs/files/posix/terminal.cpp:2: includes library/include/ibs.h
programs/ibs/explainer.cpp:1: includes demo/signature/scheme.h
programs/ibs/sign.cpp:2: includes library/profile/profile.h"

status=0
found=$(bash "$1/include_test.sh" "$tree" 2>&1 >/dev/null) || status=$?
found=$(sed 's/: a program takes .*//' <<<"$found")
failed=0
[ "$status" -eq 1 ] || { echo "the check exited $status, not 1, on a tree with bad includes" >&2; failed=1; }
if [ "$found" != "$expected" ]; then
    echo "the check named:" >&2
    echo "$found" >&2
    echo "where these were planted:" >&2
    echo "$expected" >&2
    failed=1
fi

# The same tree, the bad files taken out, passes.
rm "$tree/programs/ibs/sign.cpp" "$tree/programs/ibs/explainer.cpp" "$tree/programs/files/console.h" \
    "$tree/programs/files/posix/terminal.cpp"
bash "$1/include_test.sh" "$tree" >/dev/null || { echo "the check refused a tree of good includes" >&2; failed=1; }

[ "$failed" -eq 0 ] && echo "the include check names every include beneath ibs.h that was planted, and no other"
exit "$failed"
