// The signature file: every file that decode_signature_file takes is written back as it
// was, and show tells the same signature.

#include "library/formats/signature.h"

#include "fuzz/promise.h"

namespace {

void check(const Bytes &text)
{
    Signature signature;
    std::string why;
    if (!decode_signature_file(text, signature, why)) {
        require_reason(why);
        return;
    }
    Bytes again;
    require(encode_signature_file(signature, again, why) && is_as_written(text, again),
            "a signature that is read is written back as it was");
    require_shown(text, FileKind::signature, signature.authority, signature.identity, signature.ns);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    as_file_and_as_der(data, size, {"IBS SIGNATURE"}, check);
    return 0;
}
