/*
 * Starts libcrypto with the options that the programs need, then asks for their random generator.
 */
#include "programs/files/library_start.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

bool start_library()
{
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS
                                | OPENSSL_INIT_NO_ADD_ALL_DIGESTS
                                | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS,
                            nullptr)
        != 1)
        return false;
    (void)ERR_set_mark();
    (void)RAND_set_DRBG_type(nullptr, "HASH-DRBG", nullptr, nullptr, "SHA2-512");
    (void)ERR_pop_to_mark();
    // Reached even when the generator's choice was refused: only a failed initialisation gives
    // false.
    return true;
}
