// The encrypted key's container, as DER, up to its key derivation: what read_encrypted_key
// takes encodes back to the same bytes, a key reader asks for the passphrase exactly then,
// and show calls it an encrypted key exactly then. No passphrase is given, so PBKDF2 never
// runs.

#include "library/formats/der.h"
#include "library/formats/pem.h"
#include "library/formats/pkcs8.h"

#include "fuzz/promise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const Bytes der = input_bytes(data, size);
    EncryptedKeyPtr encrypted;
    const Status read = read_encrypted_key(der, encrypted);
    const bool good = read.ok();
    if (good) {
        Bytes again;
        require(encode_der<i2d_X509_SIG>(encrypted.get(), again) && again == der,
                "a container that is read encodes back to the same bytes");
    } else {
        require_reason(read);
    }

    RefusingPassphrase passphrase;
    Bytes info;
    require(!private_key_info_der(encrypted_key_label, der, passphrase.source(), info).ok(),
            "no key is read without a passphrase");
    require(passphrase.asked == (good ? 1 : 0),
            "the passphrase is asked once for a good container, and only then");

    const Bytes text = pem_encode(encrypted_key_label, der);
    if (!der.empty() && text.size() <= max_file_bytes)
        require_asked_as_shown(text, passphrase.asked);
    return 0;
}
