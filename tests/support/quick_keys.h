#ifndef IBS_TESTS_QUICK_KEYS_H
#define IBS_TESTS_QUICK_KEYS_H

// Encrypted key files that a test reads quickly: ibs writes 600,000 iterations of PBKDF2,
// and reads any count from 1, so a test's own file of few iterations spares it all but the
// derivations that it checks.

#include "core/bytes.h"
#include "core/owned.h"
#include "library/formats/pem.h"

#include "tests/support/done.h"

#include <gtest/gtest.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <array>
#include <cstring>
#include <string>

namespace quick_keys {

// A copy of a plain key file, encrypted with few iterations, so that reading it is quick.
inline std::string encrypted(const std::string &plain, const char *passphrase)
{
    std::string label;
    Bytes der;
    EXPECT_TRUE(done(pem_decode(Bytes(plain.begin(), plain.end()), label, der)));
    const unsigned char *at = der.data();
    const Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &at, static_cast<long>(der.size())));
    std::array<unsigned char, 16> salt{};
    salt.fill(0x5a);
    const Owned<X509_SIG, X509_SIG_free> sealed(PKCS8_encrypt_ex(
        -1, EVP_aes_256_cbc(), passphrase, static_cast<int>(std::strlen(passphrase)), salt.data(),
        static_cast<int>(salt.size()), 1000, info.get(), nullptr, nullptr));
    EXPECT_NE(sealed, nullptr);
    unsigned char *out = nullptr;
    const int length = i2d_X509_SIG(sealed.get(), &out);
    const Owned<unsigned char, free_openssl> owned(out);
    const Bytes text = pem_encode("ENCRYPTED PRIVATE KEY", Bytes(out, out + length));
    return {text.begin(), text.end()};
}

}  // namespace quick_keys

#endif
