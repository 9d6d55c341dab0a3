// The authority's public key: every file that decode_authority_public_file takes is written
// back as it was, and show tells the same key.

#include "library/formats/keys.h"

#include "fuzz/promise.h"

namespace {

void check(const Bytes &text)
{
    AuthorityPublicKey key;
    if (const Status read = decode_authority_public_file(text, key); !read.ok()) {
        require_reason(read);
        return;
    }
    require(is_as_written(text, encode_authority_public_file(key)),
            "a public key that is read is written back as it was");
    require_shown(text, FileKind::authority_public_key, key.fingerprint, "", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    as_file_and_as_der(data, size, {"PUBLIC KEY"}, check);
    return 0;
}
