#ifndef IBS_LIBRARY_BENEATH_H
#define IBS_LIBRARY_BENEATH_H

// What lies beneath the exported calls, for the tests that need a chosen rho. The shared
// library exports none of it: a chosen rho would let its caller repeat a nonce.

#include "ibs.h"

#include "library/profile/operations.h"

// ibs_sign_digest, with rho drawn from draw instead of the library's private generator.
ibs_status sign_digest_drawing(const ibs_user_key *key, const char *ns, size_t ns_size,
                               const uint8_t digest[64], ibs_buffer *signature_file,
                               ibs_error *error, RhoSource draw);

#endif
