// The signature file: every file that decode_signature_file takes is written back as it
// was, and show tells the same signature.

#include "library/formats/signature.h"

#include "fuzz/promise.h"

namespace {

void check(const Bytes &text)
{
    Signature signature;
    if (const Status read = decode_signature_file(text, signature); !read.ok()) {
        require_reason(read);
        return;
    }
    Bytes again;
    require(encode_signature_file(signature, again).ok() && is_as_written(text, again),
            "a signature that is read is written back as it was");
    require_shown(text, FileKind::signature, signature.authority, signature.identity, signature.ns);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    as_file_and_as_der(data, size, {"IBS SIGNATURE"}, check);
    return 0;
}
