#!/usr/bin/env bash
# Makes Debian's packages of ibs into build/deb/: ibs, libibs1 and libibs-dev, with their
# -dbgsym packages, made by CPack from the CMake install (cmake/debian.cmake) in a build of
# their own, build/deb-build: RelWithDebInfo under Debian's build flags, installed under
# /usr with the multiarch library folder, no tests. Then checks them with lintian: no
# error, and no warning but those that the README names (its "Debian packages").
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

# dpkg-dev: dpkg-shlibdeps and dpkg-architecture; file: how CPack finds what to strip.
ensure_packages "${build_packages[@]}" dpkg-dev file binutils lintian

build=build/deb-build
out=build/deb
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
rm -rf "$build/packages" "$out"
# Debian's flags: hardening (stack protector, fortified calls, read-only relocations), and
# the source folder's path left out of the debug symbols.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" -DBUILD_TESTING=OFF -DIBS_DEBIAN_PACKAGES=ON \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j "$(nproc)"

# Every install() names its package: what names none would be in no package.
unnamed=$(mktemp -d)
trap 'rm -rf "$unnamed"' EXIT
cmake --install "$build" --component Unspecified --prefix "$unnamed" >/dev/null
if [ -n "$(find "$unnamed" -mindepth 1 -print -quit)" ]; then
    echo "These files are installed by an install() that names no COMPONENT, so no package has them:" >&2
    (cd "$unnamed" && find . ! -type d) >&2
    exit 1
fi

(cd "$build" && cpack -G DEB >/dev/null)
mkdir -p "$out"
cp "$build"/packages/*.deb "$build"/packages/*.ddeb "$out"/

# CMake 3.25's CPack writes a -dbgsym package's md5sums with the paths of its own staging
# folder, which dpkg --verify and lintian find nowhere, and gives it no /usr/share/doc: each
# is packed again with its paths as installed and, as debhelper makes it, its doc folder a
# link to that of the package it is for (on which it depends, of the same version).
repair_dbgsym() {
    local ddeb=$1 dir package
    dir=$(mktemp -d)
    dpkg-deb -R "$ddeb" "$dir"
    package=$(dpkg-deb -f "$ddeb" Package)
    (cd "$dir" && find usr -type f -exec md5sum {} + | LC_ALL=C sort -k 2) >"$dir/DEBIAN/md5sums"
    mkdir -p "$dir/usr/share/doc"
    ln -s "${package%-dbgsym}" "$dir/usr/share/doc/$package"
    # The fastest gzip: tenfold quicker than the default on these 48 MB, a tenth larger.
    dpkg-deb --root-owner-group -Zgzip -z1 --build "$dir" "$ddeb" >/dev/null
    rm -rf "$dir"
}
for ddeb in "$out"/*.ddeb; do
    repair_dbgsym "$ddeb"
done

# lintian's warnings that stay, each explained in the README's "Debian packages": any
# other warning, and any error, fails.
expected_warnings=(
    "ibs: initial-upload-closes-no-bugs [usr/share/doc/ibs/changelog.Debian.gz:1]"
    "libibs1: initial-upload-closes-no-bugs [usr/share/doc/libibs1/changelog.Debian.gz:1]"
    "libibs-dev: initial-upload-closes-no-bugs [usr/share/doc/libibs-dev/changelog.Debian.gz:1]"
    "libibs1: maintscript-calls-ldconfig [postinst]"
    "libibs1: maintscript-calls-ldconfig [postrm]"
    "ibs: no-manual-page [usr/bin/ibs-demo]"
    "ibs: no-manual-page [usr/bin/ibs-enrol]"
)
report=$(lintian --no-cfg --fail-on none --display-level '>=warning' --tag-display-limit 0 \
    "$out"/*.deb "$out"/*.ddeb)
unexplained=$(echo "$report" | grep -E '^[EW]: ' | sed 's/^W: //' |
    grep -v -x -F -f <(printf '%s\n' "${expected_warnings[@]}") || true)
if [ -n "$unexplained" ]; then
    echo "lintian finds what the README does not explain:" >&2
    echo "$unexplained" >&2
    exit 1
fi
for warning in "${expected_warnings[@]}"; do
    tag=$(echo "$warning" | awk '{print $2}')
    if ! grep -q -F "\`$tag\`" README.md; then
        echo "The README does not explain lintian's warning $tag" >&2
        exit 1
    fi
done
echo "lintian: no error, and only the warnings that the README explains"
ls "$out"
