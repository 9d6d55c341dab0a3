// The PEM armour: every block that pem_decode takes, pem_encode writes back as it was.

#include "library/formats/pem.h"

#include "fuzz/promise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const Bytes text = input_bytes(data, size);
    std::string label;
    Bytes der;
    if (const Status read = pem_decode(text, label, der); !read.ok()) {
        require_reason(read);
        return 0;
    }
    require(!der.empty(), "a block holds some DER");
    require(is_as_written(text, pem_encode(label, der)),
            "a block that is read is written back as it was");
    return 0;
}
