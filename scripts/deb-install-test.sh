#!/usr/bin/env bash
# Installs the packages that scripts/deb.sh made into build/deb/ on this machine with dpkg,
# their dependencies from the system's packages alone, and uses them as a user would, in a
# home of its own: ibs's four commands, ibs-git signing and verifying a commit, the C
# example built against /usr with pkg-config (shared and static) and with find_package, and
# the manual pages. Then purges them: each file that they installed is one that dpkg -L
# names, and nothing else under /usr has changed. Root only: on a machine where an ibs
# package is installed already, it refuses to touch it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

packages=(ibs libibs1 libibs-dev)
# In CI a refusal fails the run; elsewhere it is a test skipped, said as such.
refuse() {
    echo "$*" >&2
    if [ "${CI:-}" = true ]; then
        exit 1
    fi
    echo "deb-install-test.sh: skipped (no package installed)" >&2
    exit 0
}
if [ "$(id -u)" -ne 0 ]; then
    refuse "deb-install-test.sh installs packages with dpkg, which needs root"
fi
for package in "${packages[@]}" ibs-dbgsym libibs1-dbgsym; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'installed'; then
        refuse "The package $package is installed on this machine already: deb-install-test.sh leaves it alone"
    fi
done
files=()
for package in "${packages[@]}"; do
    found=(build/deb/"${package}"_*.deb)
    if [ ! -f "${found[0]}" ]; then
        echo "No ${package} package in build/deb/: run scripts/deb.sh first" >&2
        exit 1
    fi
    files+=("${found[0]}")
done
# What the test uses beside the packages, there before the first listing of /usr: the build's
# packages bring the libraries that the packages depend on, and the compiler, CMake and
# pkg-config for the example.
ensure_packages "${build_packages[@]}" git man-db

# What is under /usr: each file and link with its size and time, each folder by its name.
list_usr() {
    find /usr -xdev ! -type d -printf '%y %s %T@ %p\n' | LC_ALL=C sort -k 4
    find /usr -xdev -type d -printf 'd %p\n' | LC_ALL=C sort -k 2
}
work=$(mktemp -d)
installed=0
finish() {
    if [ "$installed" = 1 ]; then
        dpkg --purge "${packages[@]}" >/dev/null || true
    fi
    rm -rf "$work"
}
trap finish EXIT
list_usr >"$work/usr-before"

installed=1
dpkg -i "${files[@]}" >/dev/null

# Each file that came under /usr is one of the packages', and each of theirs is there.
list_usr >"$work/usr-installed"
comm -13 <(awk '$1 != "d" {print $4}' "$work/usr-before") \
    <(awk '$1 != "d" {print $4}' "$work/usr-installed") >"$work/new"
dpkg -L "${packages[@]}" | LC_ALL=C sort -u | while read -r path; do
    if [ -n "$path" ] && [ ! -d "$path" ]; then echo "$path"; fi
done >"$work/listed"
if ! diff "$work/listed" "$work/new" >"$work/difference"; then
    echo "The files installed under /usr are not those that dpkg -L lists ('<' listed, '>' installed):" >&2
    cat "$work/difference" >&2
    exit 1
fi

# Their files are as their md5sums say.
dpkg --verify "${packages[@]}"

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
(
    export HOME=$work/home
    mkdir -p "$HOME"
    cd "$HOME"
    # The programs from /usr/bin, as any user finds them.
    export PATH=/usr/bin:/bin
    echo 'The figures for 2027.' >report.txt
    ibs setup --out ca --no-passphrase >/dev/null
    ibs extract --authority ca.key --id 'alice@example.org 2027' --out alice.key --no-passphrase
    ibs sign --key alice.key report.txt
    ibs verify --authority ca.pub --id 'alice@example.org 2027' report.txt |
        grep -x 'report.txt: Good signature from alice@example.org 2027' >/dev/null

    ibs extract --authority ca.key --id zoe@example.org --out zoe.key --no-passphrase
    git config --global gpg.format x509
    git config --global gpg.x509.program ibs-git
    git config --global user.signingkey "$HOME/zoe.key"
    git config --global --add ibs.authority "$HOME/ca.pub"
    git init -q project
    (
        cd project
        git config user.name Zoe && git config user.email zoe@example.org
        echo 'Hello.' >hello.txt && git add hello.txt && git commit -q -S -m 'Say hello'
        git verify-commit HEAD 2>/dev/null
        [ "$(git log -1 --format='%G? %GS')" = 'G zoe@example.org' ]
    )

    # The C example, as a program outside the project builds it against the packages.
    example() {
        printf 'The quick brown fox jumps over the lazy dog' >fox.txt
        rm -f authority.pub fox.txt.sig
        "$1" fox.txt | grep -x 'fox.txt: Good signature from alice@example.org 2027' >/dev/null
        ibs verify --authority authority.pub --id 'alice@example.org 2027' fox.txt >/dev/null
    }
    source=$OLDPWD/examples
    # shellcheck disable=SC2046 # pkg-config's flags are words
    cc -std=c99 -Wall -Wextra -Werror -o by_pkg_config "$source/sign_and_verify.c" $(pkg-config --cflags --libs ibs)
    example ./by_pkg_config
    readelf -d by_pkg_config | grep 'NEEDED.*\[libibs\.so\.1\]' >/dev/null
    # The static library, with what pkg-config --static adds for it.
    # shellcheck disable=SC2046
    cc -std=c99 -Wall -Wextra -Werror -o static "$source/sign_and_verify.c" $(pkg-config --cflags ibs) \
        "/usr/lib/$multiarch/libibs.a" $(pkg-config --static --libs ibs | sed 's/-libs\b//')
    example ./static
    if readelf -d static | grep 'libibs' >/dev/null; then
        echo "The example linked with libibs.a loads libibs" >&2
        exit 1
    fi
    cmake -S "$source" -B by-cmake >/dev/null
    cmake --build by-cmake >/dev/null
    example by-cmake/sign_and_verify

    # man-db renders each manual page.
    for page in ibs ibs-git ibs-authority; do
        MANWIDTH=80 man "$page" | grep '^NAME' >/dev/null
    done
) </dev/null

installed=0
dpkg --purge "${packages[@]}" >/dev/null
list_usr >"$work/usr-after"
if ! diff "$work/usr-before" "$work/usr-after" >"$work/difference"; then
    echo "Purging the packages left /usr other than it was ('<' before, '>' after):" >&2
    cat "$work/difference" >&2
    exit 1
fi
echo "Installed ${packages[*]}, used them, and purged them, leaving /usr as it was"
