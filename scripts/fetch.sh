# Sourced by windows.sh and by the test of its refusal: fetching a file that must have a
# known SHA-256.

# Fetches the URL $1 into the file $2 when, and only when, its SHA-256 is $3. The bytes go
# to $2.part first and are checked there, so that nothing ever reads a file that was not
# checked; on a mismatch, or a failed transfer, nothing that was fetched is left.
fetch_checked() {
    local url=$1 file=$2 expected=$3 part=$2.part actual
    mkdir -p "$(dirname "$file")"
    rm -f "$part"
    echo "Fetching $url" >&2
    # Plain http is allowed (a mirror, a local server): the SHA-256 is what is trusted.
    if ! curl --fail --location --silent --show-error --proto '=https,http' \
        --output "$part" "$url"; then
        rm -f "$part"
        echo "Could not fetch $url" >&2
        return 1
    fi
    actual=$(sha256sum "$part" | cut -d' ' -f1)
    if [ "$actual" != "$expected" ]; then
        rm -f "$part"
        echo "$url has SHA-256 $actual, not $expected: removed what was fetched" >&2
        return 1
    fi
    mv "$part" "$file"
}
