#!/usr/bin/env bash
# Fuzzes each reader that outside bytes reach: builds the libFuzzer targets of fuzz/ (clang,
# AddressSanitizer, UndefinedBehaviorSanitizer) and runs them side by side, a core each, each
# for IBS_FUZZ_SECONDS seconds (50 by default: all nine within 4 minutes on 2 cores), seeded
# with the known-answer files. A crash, a sanitizer's report, a leak or a broken promise of
# a reader fails the run, and the input that did it is kept in build/fuzz/findings. Names
# given run those targets alone, e.g. `bash scripts/fuzz.sh pem signature`.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

ensure_packages "${build_packages[@]}" clang libclang-rt-dev
build_preset fuzz

seconds=${IBS_FUZZ_SECONDS:-50}
build=build/fuzz
if [ $# -gt 0 ]; then
    targets=("$@")
else
    # Every target that fuzz/CMakeLists.txt builds.
    targets=()
    for binary in "$build"/fuzz/fuzz_*; do
        targets+=("${binary##*/fuzz_}")
    done
fi

# The known answers' files, and the keys of other kinds that the readers' tests refuse.
pem_files=(tests/vectors/*.pub tests/vectors/*.key tests/vectors/*.sig tests/keys/*.key tests/keys/*.pub)

hex_bytes() {
    printf '%b' "$(sed 's/../\\x&/g')"
}

# The DER of a PEM file.
der_of() {
    sed '1d;$d' "$1" | base64 -d
}

# The seeds of one target into the folder $2.
seed() {
    local file name
    case "$1" in
    encrypted_key)
        # The DER inside each encrypted key file.
        for file in "${pem_files[@]}"; do
            if head -n 1 "$file" | grep -q 'ENCRYPTED PRIVATE KEY'; then
                der_of "$file" >"$2/$(basename "$file").der"
            fi
        done
        ;;
    identity)
        for file in tests/vectors/*.values.txt; do
            sed -n 's/^identity (UTF-8, hex): //p' "$file" | hex_bytes >"$2/$(basename "$file" .values.txt)"
        done
        ;;
    namespace)
        for file in tests/vectors/*.values.txt; do
            sed -n 's/^namespace: //p' "$file" | tr -d '\n' >"$2/$(basename "$file" .values.txt)"
        done
        ;;
    *)
        # Each file as it is, with CR LF line ends, and its DER (which the targets also
        # armour themselves).
        for file in "${pem_files[@]}"; do
            name=$(basename "$(dirname "$file")")-$(basename "$file")
            cp "$file" "$2/$name"
            sed 's/$/\r/' "$file" >"$2/$name.crlf"
            der_of "$file" >"$2/$name.der"
        done
        ;;
    esac
}

for target in "${targets[@]}"; do
    if [ ! -x "$build/fuzz/fuzz_$target" ]; then
        echo "No target $target in fuzz/" >&2
        exit 2
    fi
done

# The corpus that each target grows is kept between runs; the seeds are laid anew. An input
# that takes a reader 10 s (a millisecond is usual) is a finding too. Each reader runs on one
# core, so they run side by side, as many as there are cores, each into its own log.
mkdir -p "$build/findings"
fuzz_one() {
    local target=$1 status=0
    UBSAN_OPTIONS=print_stacktrace=1 "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
        -artifact_prefix="$build/findings/$target-" "$build/corpus/$target" "$build/seeds/$target" \
        >"$build/findings/$target.log" 2>&1 || status=$?
    echo "$status" >"$build/findings/$target.status"
}
for target in "${targets[@]}"; do
    rm -rf "$build/seeds/$target" "$build/findings/$target.status"
    mkdir -p "$build/seeds/$target" "$build/corpus/$target"
    seed "$target" "$build/seeds/$target"
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do
        wait -n || true
    done
    fuzz_one "$target" &
done
wait
failed=()
for target in "${targets[@]}"; do
    echo "== fuzz_$target, $seconds s"
    cat "$build/findings/$target.log"
    if [ "$(cat "$build/findings/$target.status" 2>/dev/null)" != 0 ]; then
        failed+=("$target")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "Found by ${failed[*]}: the inputs are in $build/findings" >&2
    exit 1
fi
echo "${#targets[@]} readers fuzzed for $seconds s each: nothing found"
