#!/usr/bin/env bash
# Builds the verifier that runs in the browser into build/web/page (the page, its style, its
# script and the WebAssembly module: libibs and ibs's manifest reader over libcrypto, all
# compiled with emscripten), then tests the module under node and the page in Debian's
# headless Chromium against the native ibs. libcrypto for WebAssembly is built here from
# OpenSSL's source, once.
#
#   IBS_WASM_OPENSSL   the prefix of a libcrypto built for WebAssembly: used if it has one,
#                      else libcrypto is built into it, so that a second run is fast
#   IBS_OPENSSL_SOURCE the release's tarball elsewhere than in ../shared/deps (its SHA-256
#                      must be the one in openssl-release.sh)
#   IBS_OPENSSL_URL    where to fetch the release's tarball from when ../shared/deps has
#                      none (default: the OpenSSL project's own release); it must have the
#                      SHA-256 in openssl-release.sh, or nothing fetched is kept
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
source scripts/fetch.sh

source scripts/openssl-release.sh

# libcrypto as the page needs it: plain C (no assembly, no threads, no loadable modules),
# without the algorithms, protocols and formats that the profile does not use.
openssl_options=(linux-generic32 no-asm no-threads no-shared no-tests no-dso no-engine no-sock
    no-ui-console no-afalgeng no-async no-autoload-config no-legacy no-aria no-bf no-blake2
    no-camellia no-cast no-chacha no-cmac no-cms no-comp no-ct no-des no-dh no-dsa no-ec no-idea
    no-md4 no-mdc2 no-ocb no-ocsp no-poly1305 no-rc2 no-rc4 no-rmd160 no-scrypt no-seed
    no-siphash no-siv no-sm2 no-sm3 no-sm4 no-srp no-srtp no-ts no-whirlpool no-ssl no-tls
    no-dtls)

ensure_packages "${build_packages[@]}" emscripten nodejs chromium-headless-shell python3

# The README gives the same configure line: a change to one must reach the other.
readme_line=$(sed -n '/^\.\/Configure linux-generic32/,/--cross-compile-prefix=$/p' README.md \
    | tr -d '\\' | tr -s ' \n' ' ')
if [ "$readme_line" != "./Configure ${openssl_options[*]} --prefix=PREFIX --libdir=lib CC=emcc AR=emar RANLIB=emranlib --cross-compile-prefix= " ]; then
    echo "README.md's configure line for WebAssembly is not the one in scripts/web.sh" >&2
    exit 1
fi

mkdir -p build/web
web=$PWD/build/web
# Debian's emscripten runs its own node steps with a node that must not offer fetch (it
# would take the module's file name for a URL), and finds its node packages here.
printf '#!/bin/sh\nexec node --no-experimental-fetch "$@"\n' >"$web/node"
chmod +x "$web/node"
export EM_NODE_JS=$web/node NODE_PATH=/usr/share/nodejs

# What a libcrypto in the prefix was made from: reused only while this is the same.
build_stamp() {
    printf '%s\n' "$1" "${openssl_options[@]}"
}

# Builds libcrypto for WebAssembly from the tarball $1, whose SHA-256 is $3, into $2.
build_openssl() {
    local tarball=$1 prefix=$2 sources=$web/openssl-src
    rm -rf "$sources" "$prefix"
    mkdir -p "$sources" "$prefix/lib"
    tar -xzf "$tarball" -C "$sources" --strip-components=1
    echo "Building OpenSSL's libcrypto for WebAssembly into $prefix" >&2
    (
        cd "$sources"
        ./Configure "${openssl_options[@]}" --prefix="$prefix" --libdir=lib \
            CC=emcc AR=emar RANLIB=emranlib --cross-compile-prefix=
        make -j "$(nproc)" build_generated libcrypto.a
        cp libcrypto.a "$prefix/lib/"
        cp -r include "$prefix/"
    ) >"$web/openssl-build.log" 2>&1 || {
        tail -n 30 "$web/openssl-build.log" >&2
        echo "OpenSSL's build failed; its log is $web/openssl-build.log" >&2
        exit 1
    }
    rm -rf "$sources"
    build_stamp "$3" >"$prefix/build.stamp"
}

openssl_prefix=${IBS_WASM_OPENSSL:-$web/openssl-3.0.22}
mkdir -p "$openssl_prefix"
openssl_prefix=$(realpath "$openssl_prefix")
if [ ! -f "$openssl_prefix/lib/libcrypto.a" ] \
    || [ "$(cat "$openssl_prefix/build.stamp" 2>/dev/null)" != "$(build_stamp "$default_sha256")" ]; then
    source_tarball=${IBS_OPENSSL_SOURCE:-$default_source}
    # A clone without ../shared/deps fetches the release, checked before it is unpacked.
    if [ -z "${IBS_OPENSSL_SOURCE:-}" ] && [ ! -f "$source_tarball" ]; then
        source_tarball=$web/download/openssl-3.0.22.tar.gz
        if [ ! -f "$source_tarball" ]; then
            ensure_packages curl ca-certificates
            fetch_checked "${IBS_OPENSSL_URL:-$default_url}" "$source_tarball" "$default_sha256"
        fi
    fi
    actual=$(sha256sum "$source_tarball" | cut -d' ' -f1)
    if [ "$actual" != "$default_sha256" ]; then
        echo "$source_tarball has SHA-256 $actual, not $default_sha256: not using it" >&2
        exit 1
    fi
    build_openssl "$source_tarball" "$openssl_prefix" "$default_sha256"
fi

# libibs and the module alone (IBS_WEB), static, warnings as errors as in every build.
emcmake cmake -S . -B "$web/cmake" -D IBS_WEB=ON -D BUILD_SHARED_LIBS=OFF \
    -D CMAKE_BUILD_TYPE=Release -D CMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -D OPENSSL_ROOT_DIR="$openssl_prefix" -D OPENSSL_INCLUDE_DIR="$openssl_prefix/include" \
    -D OPENSSL_CRYPTO_LIBRARY="$openssl_prefix/lib/libcrypto.a" >/dev/null
cmake --build "$web/cmake" -j "$(nproc)" --target ibs_web

page=$web/page
rm -rf "$page"
mkdir -p "$page"
cp web/index.html web/style.css web/verify.js web/digest.js "$web/cmake/web/ibs.js" "$web/cmake/web/ibs.wasm" \
    "$page/"

# What a visitor downloads of the module, compressed as a server would send it.
module_bytes=$(($(gzip -9c "$page/ibs.wasm" | wc -c) + $(gzip -9c "$page/ibs.js" | wc -c)))
echo "The module: $module_bytes bytes gzipped (at most 409600)" >&2
if [ "$module_bytes" -gt 409600 ]; then
    echo "The module is over 400 KB gzipped" >&2
    exit 1
fi

"$web/node" tests/web/node_test.js "$page/ibs.js" tests/vectors

# The native ibs that the browser's verdicts are compared with: the release build's.
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target ibs
python3 tests/web/browser_test.py --page "$page" --ibs "$PWD/build/release/ibs" \
    --vectors tests/vectors --other-authority tests/programs/ibs-git/keys/other.pub \
    --not-a-key tests/keys/rsa-2048.pub --out "$web"
