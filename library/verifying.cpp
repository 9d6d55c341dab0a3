// Reading signatures and verifying them: one identity value I per call, one batch sharing
// one inversion.

#include "library/objects.h"

#include "library/formats/signature.h"
#include "library/profile/operations.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

using library::guarded;
using library::refuse;

namespace {

// Decodes signature files and verifies them for one expected identity and namespace, singly or in
// a batch. The verifying entry points check their arguments and both texts, then meet in
// verify_all, which sets malformed files aside, computes the identity value once and passes the
// rest to the profile's batch check. Results travel as one entry per file, in the caller's order;
// the single form turns its entry into a status and error, and the batch form copies the entries
// to the caller's arrays. A message is hashed only after its texts are accepted.
constexpr const char *no_argument = "a required argument is a null pointer";

// Verdict::failed leaves the switch, so it and a value outside the enumeration both end as
// IBS_FAILURE, never as a good signature.
ibs_status status_of(Verdict verdict)
{
    switch (verdict) {
    case Verdict::good:
        return IBS_OK;
    case Verdict::bad:
        return IBS_BAD_SIGNATURE;
    case Verdict::failed:
        break;
    }
    return IBS_FAILURE;
}

// The expected identity and namespace, checked by their rules: false with why when one breaks
// them.
bool expected_texts(const char *id, size_t id_size, const char *ns, size_t ns_size,
                    std::string_view &identity, std::string_view &name, std::string &why)
{
    identity = library::text_of(id, id_size);
    name = library::text_of(ns, ns_size);
    return check_identity(identity, why) && check_namespace(name, why);
}

// A signature's verdict and its reason.
struct Entry {
    // Starts as a failure, so an entry that no step has decided cannot read as verified.
    ibs_status verdict = IBS_FAILURE;
    std::string why;
};

// Verifies the signature files against their digests for the expected identity and
// namespace: entries[k] is the k-th verdict and its reason.
void verify_all(const AuthorityPublicKey &authority, std::string_view id, std::string_view ns,
                std::size_t count, const uint8_t *const *digests,
                const uint8_t *const *signature_files, const size_t *signature_sizes,
                std::vector<Entry> &entries)
{
    std::vector<PendingVerification> batch;
    std::vector<std::size_t> at;  // the entry of each of the batch
    batch.reserve(count);
    at.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        PendingVerification check;
        // The decoder writes its reason straight into the entry. A malformed file costs only its
        // own verdict; the loop goes on with the others.
        if (!decode_signature_file(library::file_text(signature_files[k], signature_sizes[k]),
                                   check.signature, entries[k].why)) {
            entries[k].verdict = IBS_MALFORMED;
            continue;
        }
        std::copy(digests[k], digests[k] + check.m.size(), check.m.begin());
        batch.push_back(std::move(check));
        // Keeps at in step with batch. With three files of which the second is malformed, batch
        // holds two checks and at is {0, 2}, so the result of batch[1] goes to entries[2].
        at.push_back(k);
    }
    // With nothing left to verify, the identity value is not computed, and the malformed verdicts
    // already set stand.
    if (batch.empty())
        return;
    const BnCtxPtr ctx(BN_CTX_new());
    const BignumPtr i(BN_new());
    // Both presets serve the case where an allocation fails: the condition then stops before
    // identity_value, and the entries get this reason with IBS_FAILURE.
    std::string why = "out of memory";
    bool refused = false;
    if (ctx == nullptr || i == nullptr
        || !identity_value(i.get(), authority, id, ctx.get(), why, refused)) {
        // Only the decoded files take this status; those found malformed keep their own. A refused
        // identity is the caller's argument at fault, any other failure is not.
        for (const std::size_t k : at) {
            entries[k].verdict = refused ? IBS_INVALID_ARGUMENT : IBS_FAILURE;
            entries[k].why = why;
        }
        return;
    }
    verify_digests(authority, id, i.get(), ns, batch);
    for (std::size_t j = 0; j < batch.size(); ++j) {
        entries[at[j]].verdict = status_of(batch[j].verdict);
        entries[at[j]].why = std::move(batch[j].why);
    }
}

// The verdict of one signature file on one digest.
ibs_status verify_one(const ibs_public *authority, const char *id, size_t id_size, const char *ns,
                      size_t ns_size, const uint8_t digest[64], const uint8_t *signature_file,
                      size_t signature_size, ibs_error *error)
{
    std::string_view identity;
    std::string_view name;
    std::string why;
    if (!expected_texts(id, id_size, ns, ns_size, identity, name, why))
        return refuse(error, IBS_INVALID_ARGUMENT, why);
    // A batch of one: the addresses of the three parameters serve as arrays with a single element,
    // which is why count is 1.
    std::vector<Entry> entries(1);
    verify_all(authority->key, identity, name, 1, &digest, &signature_file, &signature_size,
               entries);
    if (entries.front().verdict != IBS_OK)
        return refuse(error, entries.front().verdict, entries.front().why);
    return IBS_OK;
}

// Where verify_digests gives its verdicts and their reasons.
struct Batch {
    std::size_t count;
    ibs_status *verdicts;
    ibs_error *errors;  // may be null
};

// Gives every signature of the batch one status and reason, and returns it.
ibs_status refuse_all(const Batch &batch, ibs_status status, std::string_view why)
{
    // Also called when the arguments themselves were refused, so either array may be null here.
    // With a count of 0 nothing is written and the status is simply returned.
    for (std::size_t k = 0; k < batch.count; ++k) {
        if (batch.verdicts != nullptr)
            batch.verdicts[k] = status;
        (void)refuse(batch.errors == nullptr ? nullptr : &batch.errors[k], status, why);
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

// The entries' verdicts and reasons, given to the caller; returns the highest.
ibs_status give_verdicts(const Batch &batch, const std::vector<Entry> &entries)
{
    // Starting from IBS_OK makes an empty batch succeed. The statuses are compared by their
    // numeric values, so the order of the codes in ibs_status decides which one a mixed batch
    // returns.
    ibs_status highest = IBS_OK;
    for (std::size_t k = 0; k < batch.count; ++k) {
        // An error slot is written only for a verdict other than IBS_OK, so a caller should read
        // verdicts[k] before errors[k].
        batch.verdicts[k] = entries[k].verdict;
        if (entries[k].verdict != IBS_OK)
            (void)refuse(batch.errors == nullptr ? nullptr : &batch.errors[k], entries[k].verdict,
                         entries[k].why);
        highest = std::max(highest, entries[k].verdict);
    }
    return highest;
}

}  // namespace

extern "C" {

ibs_status ibs_signature_read(const uint8_t *file, size_t file_size, ibs_signature **signature,
                              ibs_error *error)
{
    // Cleared before any test, so that after a refusal the caller holds null rather than an old
    // pointer.
    if (signature != nullptr)
        *signature = nullptr;
    if (file == nullptr || signature == nullptr)
        return refuse(error, IBS_INVALID_ARGUMENT, no_argument);
    return guarded(error, [&] {
        // The unique_ptr frees the object when decoding fails or throws; ownership passes to the
        // caller only by release, once the signature is complete. The nothrow form yields null,
        // which is tested below.
        std::unique_ptr<ibs_signature> read(new (std::nothrow) ibs_signature);
        std::string why;
        if (read == nullptr)
            return refuse(error, IBS_FAILURE, "out of memory");
        if (!decode_signature_file(library::file_text(file, file_size), read->signature, why))
            return refuse(error, IBS_MALFORMED, why);
        *signature = read.release();
        return IBS_OK;
    });
}

ibs_status ibs_verify_digest(const ibs_public *authority, const char *id, size_t id_size,
                             const char *ns, size_t ns_size, const uint8_t digest[64],
                             const uint8_t *signature_file, size_t signature_size, ibs_error *error)
{
    // A null digest is refused here because verify_all copies 64 bytes from it. The identity and
    // namespace rules are left to verify_one.
    if (authority == nullptr || id == nullptr || ns == nullptr || digest == nullptr
        || signature_file == nullptr)
        return refuse(error, IBS_INVALID_ARGUMENT, no_argument);
    return guarded(error, [&] {
        return verify_one(authority, id, id_size, ns, ns_size, digest, signature_file,
                          signature_size, error);
    });
}

ibs_status ibs_verify(const ibs_public *authority, const char *id, size_t id_size, const char *ns,
                      size_t ns_size, const uint8_t *message, size_t message_size,
                      const uint8_t *signature_file, size_t signature_size, ibs_error *error)
{
    if (authority == nullptr || id == nullptr || ns == nullptr || signature_file == nullptr
        || (message == nullptr && message_size != 0))
        return refuse(error, IBS_INVALID_ARGUMENT, no_argument);
    return guarded(error, [&] {
        std::string_view identity;
        std::string_view name;
        std::string why;
        FileDigest m{};
        unsigned int length = 0;
        // The arguments first: a message is not hashed only to be refused.
        if (!expected_texts(id, id_size, ns, ns_size, identity, name, why))
            return refuse(error, IBS_INVALID_ARGUMENT, why);
        // The length must equal the 64 bytes of m, so that the digest handed on is completely
        // filled.
        if (EVP_Digest(message, message_size, m.data(), &length, EVP_sha512(), nullptr) != 1
            || length != m.size())
            return refuse(error, IBS_FAILURE, "cannot hash");
        return verify_one(authority, id, id_size, ns, ns_size, m.data(), signature_file,
                          signature_size, error);
    });
}

ibs_status ibs_verify_digests(const ibs_public *authority, const char *id, size_t id_size,
                              const char *ns, size_t ns_size, size_t count,
                              const uint8_t (*digests)[64], const uint8_t *const *signature_files,
                              const size_t *signature_sizes, ibs_status *verdicts,
                              ibs_error *errors)
{
    // Every verdict says failure until the call has decided it.
    if (verdicts != nullptr)
        std::fill(verdicts, verdicts + count, IBS_FAILURE);
    // Built before the arguments are tested, so that a refusal can already reach every slot
    // through it.
    const Batch batch{count, verdicts, errors};
    if (authority == nullptr || id == nullptr || ns == nullptr
        || (count > 0 && !batch_given(digests, signature_files, signature_sizes, batch)))
        return refuse_all(batch, IBS_INVALID_ARGUMENT, no_argument);
    // The lambda never writes to failed; its own reasons go to errors. A reason found here
    // together with IBS_FAILURE therefore came from guarded, which sets this case apart from a
    // batch whose highest verdict is IBS_FAILURE and whose results must be kept.
    ibs_error failed{};
    const ibs_status status = guarded(&failed, [&] {
        std::string_view identity;
        std::string_view name;
        std::string why;
        if (!expected_texts(id, id_size, ns, ns_size, identity, name, why))
            return refuse_all(batch, IBS_INVALID_ARGUMENT, why);
        std::vector<Entry> entries(count);
        // The caller passes one block of 64-byte rows, while verify_all takes a list of pointers
        // as it does for the files, so each row's address is collected first.
        std::vector<const uint8_t *> digest_list(count);
        for (std::size_t k = 0; k < count; ++k)
            digest_list[k] = digests[k];
        verify_all(authority->key, identity, name, count, digest_list.data(), signature_files,
                   signature_sizes, entries);
        // Reached only when verify_all has returned normally, so the caller's verdicts change from
        // failure to their results together.
        return give_verdicts(batch, entries);
    });
    // An exception leaves no verdict decided.
    if (status == IBS_FAILURE && failed.reason[0] != '\0')
        return refuse_all(batch, IBS_FAILURE, failed.reason);
    return status;
}

}  // extern "C"
