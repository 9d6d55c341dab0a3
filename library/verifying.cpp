// Reading signatures and verifying them: one identity value I per call, one batch sharing
// one inversion.

#include "library/objects.h"

#include "library/formats/signature.h"
#include "library/profile/operations.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using library::answer;
using library::guarded;
using library::no_argument;

namespace {

// The most signatures that one call can be given: the digests' array fills the memory that an
// object can have at most.
constexpr std::size_t most_signatures = static_cast<std::size_t>(PTRDIFF_MAX) / IBS_DIGEST_BYTES;

// The expected identity and namespace, checked by their rules.
Status expected_texts(const char *id, size_t id_size, const char *ns, size_t ns_size,
                      std::string_view &identity, std::string_view &name)
{
    identity = library::text_of(id, id_size);
    name = library::text_of(ns, ns_size);
    if (Status status = check_identity(identity); !status.ok())
        return status;
    return check_namespace(name);
}

// Verifies the signature files against their digests for the expected identity and
// namespace: verdicts[k] is the k-th verdict, with its reason.
void verify_all(const AuthorityPublicKey &authority, std::string_view id, std::string_view ns,
                std::size_t count, const uint8_t *const *digests,
                const uint8_t *const *signature_files, const size_t *signature_sizes,
                std::vector<Status> &verdicts)
{
    std::vector<PendingVerification> batch;
    std::vector<std::size_t> at;  // the verdict of each of the batch
    batch.reserve(count);
    at.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        PendingVerification check;
        verdicts[k] = decode_signature_file(
            library::file_text(signature_files[k], signature_sizes[k]), check.signature);
        if (!verdicts[k].ok())
            continue;
        std::copy(digests[k], digests[k] + check.m.size(), check.m.begin());
        batch.push_back(std::move(check));
        at.push_back(k);
    }
    if (batch.empty())
        return;
    const BnCtxPtr ctx(BN_CTX_new());
    const BignumPtr i(BN_new());
    Status value{IBS_FAILURE, "out of memory"};
    if (ctx != nullptr && i != nullptr)
        value = identity_value(i.get(), authority, id, ctx.get());
    if (!value.ok()) {
        for (const std::size_t k : at)
            verdicts[k] = value;
        return;
    }
    verify_digests(authority, id, i.get(), ns, batch);
    for (std::size_t j = 0; j < batch.size(); ++j)
        verdicts[at[j]] = std::move(batch[j].verdict);
}

// The verdict of one signature file on one digest.
Status verify_one(const ibs_public *authority, const char *id, size_t id_size, const char *ns,
                  size_t ns_size, const uint8_t digest[64], const uint8_t *signature_file,
                  size_t signature_size)
{
    std::string_view identity;
    std::string_view name;
    if (Status status = expected_texts(id, id_size, ns, ns_size, identity, name); !status.ok())
        return status;
    std::vector<Status> verdicts(1);
    verify_all(authority->key, identity, name, 1, &digest, &signature_file, &signature_size,
               verdicts);
    return std::move(verdicts.front());
}

// Where verify_digests gives its verdicts and their reasons.
struct Batch {
    std::size_t count;
    ibs_status *verdicts;
    ibs_error *errors;  // may be null
};

ibs_error *error_of(const Batch &batch, std::size_t k)
{
    return batch.errors == nullptr ? nullptr : &batch.errors[k];
}

// Gives every signature of the batch one status and reason, and returns it.
ibs_status refuse_all(const Batch &batch, ibs_status status, std::string_view why)
{
    // With neither array there is nothing to give, whatever the count.
    if (batch.verdicts == nullptr && batch.errors == nullptr)
        return status;
    for (std::size_t k = 0; k < batch.count; ++k) {
        if (batch.verdicts != nullptr)
            batch.verdicts[k] = status;
        (void)answer(error_of(batch, k), status, why);
    }
    return status;
}

// Every array of a batch of one or more, and each of its signature files, given.
bool batch_given(const uint8_t (*digests)[64], const uint8_t *const *signature_files,
                 const size_t *signature_sizes, const Batch &batch)
{
    // The null tests must come before the search, which reads signature_files. The digests are one
    // contiguous block, so they need no test of their own for each file.
    return digests != nullptr && signature_files != nullptr && signature_sizes != nullptr
           && batch.verdicts != nullptr
           && std::find(signature_files, signature_files + batch.count, nullptr)
                  == signature_files + batch.count;
}

// The verdicts and their reasons, given to the caller; returns the highest.
ibs_status give_verdicts(const Batch &batch, const std::vector<Status> &verdicts)
{
    ibs_status highest = IBS_OK;
    for (std::size_t k = 0; k < batch.count; ++k) {
        batch.verdicts[k] = answer(error_of(batch, k), verdicts[k]);
        highest = std::max(highest, verdicts[k].code);
    }
    return highest;
}

}  // namespace

extern "C" {

ibs_status ibs_signature_read(const uint8_t *file, size_t file_size, ibs_signature **signature,
                              ibs_error *error)
{
    return library::read_object(file, file_size, signature, error,
                                [](const Bytes &text, ibs_signature &read) {
                                    return decode_signature_file(text, read.signature);
                                });
}

ibs_status ibs_verify_digest(const ibs_public *authority, const char *id, size_t id_size,
                             const char *ns, size_t ns_size, const uint8_t digest[64],
                             const uint8_t *signature_file, size_t signature_size, ibs_error *error)
{
    return guarded(error, [&]() -> Status {
        if (authority == nullptr || id == nullptr || ns == nullptr || digest == nullptr
            || signature_file == nullptr)
            return {IBS_INVALID_ARGUMENT, no_argument};
        return verify_one(authority, id, id_size, ns, ns_size, digest, signature_file,
                          signature_size);
    });
}

ibs_status ibs_verify(const ibs_public *authority, const char *id, size_t id_size, const char *ns,
                      size_t ns_size, const uint8_t *message, size_t message_size,
                      const uint8_t *signature_file, size_t signature_size, ibs_error *error)
{
    return guarded(error, [&]() -> Status {
        if (authority == nullptr || id == nullptr || ns == nullptr || signature_file == nullptr
            || (message == nullptr && message_size != 0))
            return {IBS_INVALID_ARGUMENT, no_argument};
        if (library::absurd_size(message_size))
            return {IBS_INVALID_ARGUMENT, library::absurd};
        std::string_view identity;
        std::string_view name;
        FileDigest m{};
        unsigned int length = 0;
        // The arguments first: a message is not hashed only to be refused.
        if (Status status = expected_texts(id, id_size, ns, ns_size, identity, name); !status.ok())
            return status;
        if (EVP_Digest(message, message_size, m.data(), &length, EVP_sha512(), nullptr) != 1
            || length != m.size())
            return {IBS_FAILURE, "cannot hash"};
        return verify_one(authority, id, id_size, ns, ns_size, m.data(), signature_file,
                          signature_size);
    });
}

ibs_status ibs_verify_digests(const ibs_public *authority, const char *id, size_t id_size,
                              const char *ns, size_t ns_size, size_t count,
                              const uint8_t (*digests)[64], const uint8_t *const *signature_files,
                              const size_t *signature_sizes, ibs_status *verdicts,
                              ibs_error *errors)
{
    // A count that no array of digests could hold is the caller's mistake, and no array of
    // its is touched.
    if (count > most_signatures)
        return IBS_INVALID_ARGUMENT;
    // Every verdict says failure until the call has decided it.
    if (verdicts != nullptr)
        std::fill(verdicts, verdicts + count, IBS_FAILURE);
    const Batch batch{count, verdicts, errors};
    ibs_status highest = IBS_FAILURE;
    // A failure of the whole call, its arguments' or an exception's, is every verdict.
    ibs_error failed{};
    const ibs_status whole = guarded(&failed, [&]() -> Status {
        if (authority == nullptr || id == nullptr || ns == nullptr
            || (count > 0 && !batch_given(digests, signature_files, signature_sizes, batch)))
            return {IBS_INVALID_ARGUMENT, no_argument};
        std::string_view identity;
        std::string_view name;
        if (Status status = expected_texts(id, id_size, ns, ns_size, identity, name); !status.ok())
            return status;
        std::vector<Status> each(count);
        std::vector<const uint8_t *> digest_list(count);
        for (std::size_t k = 0; k < count; ++k)
            digest_list[k] = digests[k];
        verify_all(authority->key, identity, name, count, digest_list.data(), signature_files,
                   signature_sizes, each);
        highest = give_verdicts(batch, each);
        return {};
    });
    if (whole != IBS_OK)
        return refuse_all(batch, whole, failed.reason);
    return highest;
}

}  // extern "C"
