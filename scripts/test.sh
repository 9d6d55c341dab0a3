#!/usr/bin/env bash
# Builds the program and its tests where needed and runs the whole suite: once in an
# optimised build, and once with AddressSanitizer, UndefinedBehaviorSanitizer and leak
# detection, where any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

# curl and python3: the test of windows.sh's fetch, on a loopback server, and python3 reads
# ibs --json's lines back; groff-base: the test of the manual's layout; git: ibs-git's tests
# run real git; postgresql and openssl: ibs-authority's tests run a PostgreSQL of their own
# and make their TLS certificates; softhsm2: the tests of keys in a PKCS#11 token;
# python3-aiosmtpd: the SMTP server that the email method's tests mail their codes to.
ensure_packages "${build_packages[@]}" libgtest-dev curl python3 groff-base git gpgsm postgresql openssl softhsm2 python3-aiosmtpd
build_and_test release
build_and_test sanitize
