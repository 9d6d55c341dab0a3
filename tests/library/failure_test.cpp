// Every faultable call that a sequence of the library's calls makes, failed in turn, every
// occurrence of it, through the faultable copy of the library's code: the first call that
// meets the failure returns a status other than IBS_OK, with a reason and its outputs NULL or
// empty, or it absorbs the failure and the sequence gives exactly what a clean run gives. A
// failure is never a verdict on a signature: never IBS_BAD_SIGNATURE. LeakSanitizer (the
// sanitize preset) checks that no run leaks.

#include "tests/library/library_support.h"
#include "tests/support/fault_injection.h"
#include "tests/support/row_name.h"
#include "tests/support/sweep_summary.h"

#include <openssl/evp.h>

#include <iostream>
#include <map>
#include <ostream>
#include <set>

namespace {

using namespace library_test;

struct Outcome {
    ibs_status status = IBS_OK;  // of the first call that did not give IBS_OK
    std::string reason;
    bool left_empty = true;  // that call's outputs
    std::vector<File> made;  // what the sequence made, when every call gave IBS_OK
    // verify_digests's verdicts and whether each that is not IBS_OK has its reason.
    std::vector<ibs_status> verdicts;
    std::vector<bool> reasons;
};

// Records a call's result: false, and the outcome set, when it did not give IBS_OK.
bool step(Outcome &outcome, ibs_status status, const ibs_error &error, bool emptied)
{
    if (status == IBS_OK)
        return true;
    outcome.status = status;
    outcome.reason = is_reason(error) ? error.reason : "";
    outcome.left_empty = emptied;
    return false;
}

bool empty(const Buffer &buffer)
{
    return buffer.bytes.data == nullptr && buffer.bytes.size == 0;
}

const std::string passphrase = "correct horse";
const auto *const passphrase_bytes = reinterpret_cast<const std::uint8_t *>(passphrase.data());

Outcome setup_and_write()
{
    Outcome outcome;
    ibs_error error{};
    ibs_authority *made = nullptr;
    const ibs_status made_status = ibs_setup(&made, &error);
    const AuthorityPtr authority(made);
    if (!step(outcome, made_status, error, made == nullptr))
        return outcome;
    Buffer key;
    if (!step(outcome, ibs_authority_write(authority.get(), nullptr, 0, &key.bytes, &error), error,
              empty(key)))
        return outcome;
    ibs_public *derived = nullptr;
    const ibs_status derived_status = ibs_authority_public(authority.get(), &derived, &error);
    const PublicPtr pub(derived);
    if (!step(outcome, derived_status, error, derived == nullptr))
        return outcome;
    Buffer pub_file;
    if (!step(outcome, ibs_public_write(pub.get(), &pub_file.bytes, &error), error,
              empty(pub_file)))
        return outcome;
    outcome.made = {key.file(), pub_file.file()};
    return outcome;
}

// A new authority's files, as a clean run would make them: a key and its own public key.
std::string check_setup(const Outcome &run)
{
    ibs_error error{};
    ibs_authority *read = nullptr;
    ibs_public *pub = nullptr;
    const File &key = run.made.at(0);
    const File &pub_file = run.made.at(1);
    const ibs_status key_status =
        ibs_authority_read(key.data(), key.size(), nullptr, 0, &read, &error);
    const AuthorityPtr authority(read);
    if (key_status != IBS_OK)
        return std::string("its key cannot be read: ") + error.reason;
    if (ibs_public_read(pub_file.data(), pub_file.size(), &pub, &error) != IBS_OK)
        return std::string("its public key cannot be read: ") + error.reason;
    const PublicPtr owned(pub);
    ibs_public *derived = nullptr;
    (void)ibs_authority_public(authority.get(), &derived, &error);
    const PublicPtr derived_owned(derived);
    std::array<std::uint8_t, 32> one{};
    std::array<std::uint8_t, 32> other{};
    ibs_public_fingerprint(owned.get(), one.data());
    ibs_public_fingerprint(derived_owned.get(), other.data());
    return one == other ? "" : "its public key is not its key's";
}

Outcome read_extract_write()
{
    Outcome outcome;
    ibs_error error{};
    const File file = known_file("authority.key");
    ibs_authority *read = nullptr;
    const ibs_status read_status =
        ibs_authority_read(file.data(), file.size(), nullptr, 0, &read, &error);
    const AuthorityPtr authority(read);
    if (!step(outcome, read_status, error, read == nullptr))
        return outcome;
    ibs_user_key *extracted = nullptr;
    const ibs_status extracted_status =
        ibs_extract(authority.get(), identity.data(), identity.size(), &extracted, &error);
    const UserKeyPtr key(extracted);
    if (!step(outcome, extracted_status, error, extracted == nullptr))
        return outcome;
    Buffer out;
    if (!step(outcome, ibs_user_key_write(key.get(), nullptr, 0, &out.bytes, &error), error,
              empty(out)))
        return outcome;
    outcome.made = {out.file()};
    return outcome;
}

// The known user key, read as a signer reads it.
bool read_user(Outcome &outcome, const File &file, const std::uint8_t *pass, std::size_t size,
               UserKeyPtr &key)
{
    ibs_error error{};
    ibs_user_key *read = nullptr;
    const ibs_status status =
        ibs_user_key_read(file.data(), file.size(), pass, size, &read, &error);
    key.reset(read);
    return step(outcome, status, error, read == nullptr);
}

Outcome sign()
{
    Outcome outcome;
    ibs_error error{};
    UserKeyPtr key;
    if (!read_user(outcome, known_file("user.key"), nullptr, 0, key))
        return outcome;
    const File message = known_file("fox.txt");
    Buffer out;
    if (!step(outcome,
              ibs_sign(key.get(), "file", 4, message.data(), message.size(), &out.bytes, &error),
              error, empty(out)))
        return outcome;
    outcome.made = {out.file()};
    return outcome;
}

// A signature of fox.txt, as a clean run would make one: the known public key accepts it.
std::string check_signature(const Outcome &run)
{
    const File message = known_file("fox.txt");
    const File &signature = run.made.at(0);
    ibs_error error{};
    return ibs_verify(known_keys().pub.get(), identity.data(), identity.size(), "file", 4,
                      message.data(), message.size(), signature.data(), signature.size(), &error)
                   == IBS_OK
               ? ""
               : std::string("its signature does not verify: ") + error.reason;
}

bool read_public(Outcome &outcome, PublicPtr &pub)
{
    ibs_error error{};
    const File file = known_file("authority.pub");
    ibs_public *read = nullptr;
    const ibs_status status = ibs_public_read(file.data(), file.size(), &read, &error);
    pub.reset(read);
    return step(outcome, status, error, read == nullptr);
}

Outcome verify()
{
    Outcome outcome;
    ibs_error error{};
    PublicPtr pub;
    if (!read_public(outcome, pub))
        return outcome;
    const File message = known_file("fox.txt");
    const File signature = known_file("fox.txt.sig");
    (void)step(outcome,
               ibs_verify(pub.get(), identity.data(), identity.size(), "file", 4, message.data(),
                          message.size(), signature.data(), signature.size(), &error),
               error, true);
    return outcome;
}

std::array<std::uint8_t, 64> sha512(const File &message)
{
    std::array<std::uint8_t, 64> m{};
    unsigned int length = 0;
    (void)EVP_Digest(message.data(), message.size(), m.data(), &length, EVP_sha512(), nullptr);
    return m;
}

// Two good signatures, one on another message, and a file that is no signature.
Outcome verify_digests()
{
    Outcome outcome;
    PublicPtr pub;
    std::uint8_t digests[4][64];
    const std::array<std::array<std::uint8_t, 64>, 4> each = {
        sha512(known_file("fox.txt")), sha512(known_file("empty")), sha512(known_file("empty")),
        sha512(known_file("fox.txt"))};
    for (std::size_t k = 0; k < each.size(); ++k)
        std::copy(each[k].begin(), each[k].end(), digests[k]);
    const std::array<File, 4> files = {known_file("fox.txt.sig"), known_file("empty.sig"),
                                       known_file("fox.txt.sig"), known_file("authority.pub")};
    // Hashed before the public key is read: EVP_Digest is a faultable call of the library's
    // alone.
    if (!read_public(outcome, pub))
        return outcome;
    const std::uint8_t *data[4];
    std::size_t sizes[4];
    for (std::size_t k = 0; k < files.size(); ++k) {
        data[k] = files[k].data();
        sizes[k] = files[k].size();
    }
    ibs_status verdicts[4] = {IBS_OK, IBS_OK, IBS_OK, IBS_OK};
    ibs_error errors[4] = {};
    outcome.status = ibs_verify_digests(pub.get(), identity.data(), identity.size(), "file", 4, 4,
                                        digests, data, sizes, verdicts, errors);
    for (std::size_t k = 0; k < 4; ++k) {
        outcome.verdicts.push_back(verdicts[k]);
        outcome.reasons.push_back(verdicts[k] == IBS_OK || is_reason(errors[k]));
    }
    return outcome;
}

Outcome encrypted_write_read()
{
    Outcome outcome;
    ibs_error error{};
    UserKeyPtr key;
    if (!read_user(outcome, known_file("user.key"), nullptr, 0, key))
        return outcome;
    Buffer secret;
    if (!step(outcome,
              ibs_user_key_write(key.get(), passphrase_bytes, passphrase.size(), &secret.bytes,
                                 &error),
              error, empty(secret)))
        return outcome;
    UserKeyPtr again;
    if (!read_user(outcome, secret.file(), passphrase_bytes, passphrase.size(), again))
        return outcome;
    Buffer clear;
    if (!step(outcome, ibs_user_key_write(again.get(), nullptr, 0, &clear.bytes, &error), error,
              empty(clear)))
        return outcome;
    outcome.made = {clear.file()};
    return outcome;
}

// The vectors' authority as the library's CLI encrypts it (2048 iterations: every call of the
// read can fail in turn).
Outcome encrypted_authority_read()
{
    Outcome outcome;
    ibs_error error{};
    const File file = file_of(known::read("../keys/authority-openssl.key"));
    ibs_authority *read = nullptr;
    const ibs_status status = ibs_authority_read(file.data(), file.size(), passphrase_bytes,
                                                 passphrase.size(), &read, &error);
    const AuthorityPtr authority(read);
    if (!step(outcome, status, error, read == nullptr))
        return outcome;
    Buffer out;
    if (!step(outcome, ibs_authority_write(authority.get(), nullptr, 0, &out.bytes, &error), error,
              empty(out)))
        return outcome;
    outcome.made = {out.file()};
    return outcome;
}

struct Sequence {
    const char *name;
    Outcome (*run)();
    // For a sequence whose work is random: what a clean run's would be; else the work must be
    // the clean run's byte for byte.
    std::string (*check)(const Outcome &run) = nullptr;
    // The calls failed, when not all: each run of the encrypted one spends half a second
    // deriving its keys, and its other calls are the other rows'.
    std::set<std::string> only{};
};

void PrintTo(const Sequence &row, std::ostream *os)
{
    *os << row.name;
}

const Sequence sequences[] = {
    {"setup_and_write", setup_and_write, check_setup},
    {"read_extract_write", read_extract_write},
    {"sign", sign, check_signature},
    {"verify", verify},
    {"verify_digests", verify_digests},
    {"encrypted_write_read",
     encrypted_write_read,
     nullptr,
     {"RAND_bytes", "PKCS8_encrypt_ex", "i2d_X509_SIG", "PKCS12_pbe_crypt_ex", "CRYPTO_malloc"}},
    {"encrypted_authority_read", encrypted_authority_read},
};

// verify_digests's run: each verdict the clean run's, or a failure with its reason, never a
// verdict on the signature; and the call returns the highest.
std::string judge_batch(const Outcome &run, const Outcome &clean)
{
    if (run.verdicts.empty())
        return run.status == IBS_OK || run.reason.empty() || !run.left_empty
                   ? "the public key's read failed without saying so"
                   : "";
    ibs_status highest = IBS_OK;
    for (std::size_t k = 0; k < run.verdicts.size(); ++k) {
        const ibs_status verdict = run.verdicts[k];
        highest = std::max(highest, verdict);
        if (verdict == clean.verdicts[k])
            continue;
        if (verdict == IBS_OK || verdict == IBS_BAD_SIGNATURE)
            return "signature " + std::to_string(k) + " got the verdict "
                   + ibs_status_text(verdict);
        if (!run.reasons[k])
            return "signature " + std::to_string(k) + " has no reason";
    }
    return run.status == highest ? "" : "the call did not return its highest verdict";
}

// Empty when the run failed as a failure must, or did exactly what the clean run did;
// otherwise what was wrong.
std::string judge(const Outcome &run, const Outcome &clean, const Sequence &row)
{
    if (!clean.verdicts.empty())
        return judge_batch(run, clean);
    if (run.status == IBS_OK) {
        if (row.check != nullptr)
            return row.check(run);
        return run.made == clean.made ? "" : "succeeded with other work than a clean run's";
    }
    if (run.status == IBS_BAD_SIGNATURE)
        return "a failure said bad signature";
    if (run.reason.empty())
        return std::string("failed (") + ibs_status_text(run.status) + ") without a reason";
    if (!run.left_empty)
        return "failed and left an output";
    return "";
}

class FailureTable : public testing::TestWithParam<Sequence> {};

TEST_P(FailureTable, EveryFailingCallFailsItsCallCleanly)
{
    const Sequence &row = GetParam();
    // Each run of setup makes a key, and each of a key's encryption and decryption derives
    // one from the passphrase, a few tenths of a second apiece: all but the clean run's are
    // copies of its own.
    const fault::ReusedWork reused;
    (void)known_keys();  // read before any count begins
    fault::arm("", 0);
    const Outcome clean = row.run();
    fault::disarm();
    ASSERT_EQ(judge(clean, clean, row), "");
    ASSERT_TRUE(clean.status == IBS_OK || !clean.verdicts.empty()) << clean.reason;
    std::map<std::string, int> calls = fault::all_calls();
    calls.erase("allocation");
    if (!row.only.empty())
        for (auto call = calls.begin(); call != calls.end();)
            call = row.only.count(call->first) == 0 ? calls.erase(call) : std::next(call);
    ASSERT_FALSE(calls.empty());

    int runs = 0;
    // Signing's products depend on its nonce, so a run may end before its nth call.
    int not_reached = 0;
    std::set<std::string> absorbed;
    for (const auto &[symbol, count] : calls) {
        for (int k = 1; k <= count; ++k) {
            fault::arm(symbol, k);
            const Outcome run = row.run();
            fault::disarm();
            EXPECT_EQ(judge(run, clean, row), "")
                << "call " << k << " of " << symbol << ": " << run.reason;
            if (fault::calls(symbol) < k)
                ++not_reached;
            else if (run.status == clean.status && run.verdicts == clean.verdicts)
                absorbed.insert(symbol);
            ++runs;
        }
    }
    std::cout << sweep_summary(runs, not_reached, calls.size(), absorbed);
}

INSTANTIATE_TEST_SUITE_P(Sequences, FailureTable, testing::ValuesIn(sequences), RowName());

}  // namespace
