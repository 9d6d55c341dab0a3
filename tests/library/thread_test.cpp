// The library's calls in many threads at once on shared const objects: one user key signing,
// one public key verifying, alone and in batches, one authority extracting. Every result is
// checked; ThreadSanitizer (scripts/tsan.sh) checks that nothing shared is written.

#include "tests/library/library_support.h"

#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace library_test;

// Eight threads of sixteen rounds make 128 signatures, each on a message of its own, because the
// text names both the thread and the round: thread 3 in round 5 signs "message 3.5".
constexpr int thread_count = 8;
constexpr int rounds = 16;

// The pointers are borrowed from the known keys, which must outlive the threads; the files and the
// text are copies held here. The threads get it by const reference and must not write to any of
// it.
struct Shared {
    const ibs_authority *authority;
    const ibs_public *pub;
    const ibs_user_key *user;
    File user_file;
    File fox_signature;
    std::string fox;
};

std::array<std::uint8_t, 64> sha512(const std::string &message)
{
    std::array<std::uint8_t, 64> m{};
    unsigned int length = 0;
    (void)EVP_Digest(message.data(), message.size(), m.data(), &length, EVP_sha512(), nullptr);
    return m;
}

const std::uint8_t *bytes_of(const std::string &text)
{
    return reinterpret_cast<const std::uint8_t *>(text.data());
}

// Adds to the calling thread's own counter, so that the threads share no test state until the one
// addition to the atomic total when work returns.
void count_if(int &faults, bool wrong)
{
    faults += wrong ? 1 : 0;
}

// One thread's work; each result that is not what it must be counts as one fault.
int work(const Shared &shared, int thread)
{
    int faults = 0;
    ibs_error error{};
    for (int round = 0; round < rounds; ++round) {
        const std::string message =
            "message " + std::to_string(thread) + "." + std::to_string(round);
        Buffer signature;
        count_if(faults, ibs_sign(shared.user, "file", 4, bytes_of(message), message.size(),
                                  &signature.bytes, &error)
                             != IBS_OK);
        count_if(faults, ibs_verify(shared.pub, identity.data(), identity.size(), "file", 4,
                                    bytes_of(message), message.size(), signature.bytes.data,
                                    signature.bytes.size, &error)
                             != IBS_OK);
        // The signature just accepted, now over another message: the status must be a bad
        // signature, and any other failure counts as a fault too.
        count_if(faults, ibs_verify(shared.pub, identity.data(), identity.size(), "file", 4,
                                    bytes_of(shared.fox), shared.fox.size(), signature.bytes.data,
                                    signature.bytes.size, &error)
                             != IBS_BAD_SIGNATURE);

        // A batch: this round's signature, the known one, and the known one on this message.
        const std::array<std::array<std::uint8_t, 64>, 3> digests = {
            sha512(message), sha512(shared.fox), sha512(message)};
        // The batch call takes the digests as consecutive rows of 64 bytes, so they are copied out
        // of the std::array objects into a plain array.
        std::uint8_t flat[3][64];
        for (std::size_t k = 0; k < digests.size(); ++k)
            std::copy(digests[k].begin(), digests[k].end(), flat[k]);
        // The third row pairs the known signature with the digest of this round's message, which
        // it does not sign.
        const std::uint8_t *files[] = {signature.bytes.data, shared.fox_signature.data(),
                                       shared.fox_signature.data()};
        const std::size_t sizes[] = {signature.bytes.size, shared.fox_signature.size(),
                                     shared.fox_signature.size()};
        // Starting from a status that no row expects makes a verdict that the call left unwritten
        // count as a fault.
        ibs_status verdicts[3] = {IBS_FAILURE, IBS_FAILURE, IBS_FAILURE};
        // One bad row makes the status of the whole batch a bad signature; the verdicts then tell
        // which row it was.
        count_if(faults, ibs_verify_digests(shared.pub, identity.data(), identity.size(), "file", 4,
                                            3, flat, files, sizes, verdicts, nullptr)
                             != IBS_BAD_SIGNATURE);
        count_if(faults, verdicts[0] != IBS_OK);
        count_if(faults, verdicts[1] != IBS_OK);
        count_if(faults, verdicts[2] != IBS_BAD_SIGNATURE);
    }
    ibs_user_key *extracted = nullptr;
    count_if(faults,
             ibs_extract(shared.authority, identity.data(), identity.size(), &extracted, &error)
                 != IBS_OK);
    const UserKeyPtr owned(extracted);
    Buffer written;
    count_if(faults, ibs_user_key_write(owned.get(), nullptr, 0, &written.bytes, &error) != IBS_OK);
    // Extraction must give the same key in every thread: written without a passphrase, it has to
    // equal the known file byte for byte.
    count_if(faults, written.file() != shared.user_file);
    return faults;
}

TEST(Threads, ShareConstObjects)
{
    const KnownKeys &keys = known_keys();
    ASSERT_NE(keys.user, nullptr);
    const Shared shared{keys.authority.get(),      keys.pub.get(),
                        keys.user.get(),           known_file("user.key"),
                        known_file("fox.txt.sig"), known::read("fox.txt")};
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    threads.reserve(thread_count);
    // The thread's number is captured by value because the loop goes on changing it; the two
    // references stay valid because the threads are joined before this function returns.
    for (int thread = 0; thread < thread_count; ++thread)
        threads.emplace_back([&shared, &faults, thread] { faults += work(shared, thread); });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(faults.load(), 0);
}

}  // namespace
