// The WebAssembly module's calls: what the page needs of libibs and of ibs's manifest reader,
// with C names that JavaScript calls through the module's exports. The page streams each file
// through a digest in chunks, so that memory does not grow with the file, and verifies the
// digest; the manifest is read by the reader that ibs itself uses.

#include "core/text.h"
#include "programs/ibs/manifest.h"

#include <ibs.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

struct DigestFree {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
using DigestPtr = std::unique_ptr<EVP_MD_CTX, DigestFree>;

struct PublicFree {
    void operator()(ibs_public *key) const { ibs_public_free(key); }
};
using PublicPtr = std::unique_ptr<ibs_public, PublicFree>;

void set_reason(ibs_error *error, const std::string &reason)
{
    const std::size_t size = std::min(reason.size(), sizeof error->reason - 1);
    std::memcpy(error->reason, reason.data(), size);
    error->reason[size] = '\0';
}

}  // namespace

// A manifest read: its lines, each path NUL-terminated for JavaScript.
struct web_manifest {
    std::vector<ManifestLine> lines;
};

extern "C" {

// A SHA-512 (M, as ibs_verify_digest takes it) begun; NULL when libcrypto fails.
EVP_MD_CTX *web_digest_begin()
{
    DigestPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha512(), nullptr) != 1)
        return nullptr;
    return context.release();
}

int web_digest_update(EVP_MD_CTX *context, const std::uint8_t *bytes, std::size_t size)
{
    return EVP_DigestUpdate(context, bytes, size) == 1 ? 1 : 0;
}

// Ends the digest into digest and frees it, whether or not it could end.
int web_digest_end(EVP_MD_CTX *context, std::uint8_t digest[IBS_DIGEST_BYTES])
{
    const DigestPtr owned(context);
    unsigned int size = 0;
    return EVP_DigestFinal_ex(owned.get(), digest, &size) == 1 && size == IBS_DIGEST_BYTES ? 1 : 0;
}

void web_digest_free(EVP_MD_CTX *context)
{
    EVP_MD_CTX_free(context);
}

// Reads the authority's public key and writes its fingerprint A as 64 hex digits and a NUL
// into fingerprint; the library's status, its reason in error.
int web_public_fingerprint(const std::uint8_t *file, std::size_t file_size, char fingerprint[65],
                           ibs_error *error)
{
    ibs_public *read = nullptr;
    const ibs_status status = ibs_public_read(file, file_size, &read, error);
    if (status != IBS_OK)
        return status;
    const PublicPtr key(read);
    unsigned char bytes[IBS_FINGERPRINT_BYTES];
    ibs_public_fingerprint(key.get(), bytes);
    const std::string hex = to_hex(bytes, sizeof bytes);
    std::memcpy(fingerprint, hex.c_str(), hex.size() + 1);
    return IBS_OK;
}

// Verifies a signature over a digest or, where digest is NULL, over the message's bytes (a
// manifest, which is read whole), against the public key file's key; the library's status and
// reason.
int web_verify(const std::uint8_t *public_file, std::size_t public_size, const char *id,
               std::size_t id_size, const char *ns, std::size_t ns_size, const std::uint8_t *digest,
               const std::uint8_t *message, std::size_t message_size, const std::uint8_t *signature,
               std::size_t signature_size, ibs_error *error)
{
    ibs_public *read = nullptr;
    const ibs_status status = ibs_public_read(public_file, public_size, &read, error);
    if (status != IBS_OK)
        return status;
    const PublicPtr key(read);
    if (digest != nullptr)
        return ibs_verify_digest(key.get(), id, id_size, ns, ns_size, digest, signature,
                                 signature_size, error);
    return ibs_verify(key.get(), id, id_size, ns, ns_size, message, message_size, signature,
                      signature_size, error);
}

// Reads a manifest's bytes as ibs does; NULL, with the refusal in error ("line N: why"), for
// one that is not a manifest.
web_manifest *web_manifest_read(const char *bytes, std::size_t size, ibs_error *error)
{
    std::unique_ptr<web_manifest> manifest(new (std::nothrow) web_manifest);
    if (!manifest) {
        set_reason(error, "out of memory");
        return nullptr;
    }
    ManifestRefusal refusal;
    if (!read_manifest(bytes, size, manifest->lines, refusal)) {
        set_reason(error, (refusal.line == 0 ? "" : "line " + std::to_string(refusal.line) + ": ")
                              + refusal.why);
        return nullptr;
    }
    return manifest.release();
}

std::size_t web_manifest_count(const web_manifest *manifest)
{
    return manifest->lines.size();
}

const char *web_manifest_path(const web_manifest *manifest, std::size_t k)
{
    return manifest->lines[k].path.c_str();
}

// Whether the file's digest is the one the manifest lists for line k.
int web_manifest_matches(const web_manifest *manifest, std::size_t k,
                         const std::uint8_t digest[IBS_DIGEST_BYTES])
{
    const ManifestDigest &listed = manifest->lines[k].digest;
    return std::memcmp(listed.data(), digest, listed.size()) == 0 ? 1 : 0;
}

void web_manifest_free(web_manifest *manifest)
{
    delete manifest;
}
}
