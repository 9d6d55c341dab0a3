/*
 * Hashes one buffer through an OpenSSL digest context made afresh for each call, with the
 * algorithm picked by a type code.
 */
#include "demo/digest/digest.h"

#include "core/owned.h"

#include <openssl/evp.h>

#include <cstddef>

namespace {

const EVP_MD *algorithm_for(int type)
{
    if (type == DIGEST_SHA1)
        return EVP_sha1();
    if (type == DIGEST_SHA256)
        return EVP_sha256();
    return EVP_md5();
}

}  // namespace

int compute_digest(unsigned char *md, unsigned int *md_len, const void *data, int len, int type)
{
    MdCtxPtr mdctx(EVP_MD_CTX_new());
    // len is tested first: a negative one would turn into a huge count in the cast.
    if (len < 0 || mdctx == nullptr || EVP_DigestInit(mdctx.get(), algorithm_for(type)) != 1
        || EVP_DigestUpdate(mdctx.get(), data, static_cast<std::size_t>(len)) != 1
        || EVP_DigestFinal_ex(mdctx.get(), md, md_len) != 1)
        return -1;
    return static_cast<int>(*md_len);
}
