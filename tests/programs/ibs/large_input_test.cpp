// A signed file of 4 GiB streams through ibs sign from a pipe in memory that does not grow
// with it. Only the optimised build runs it: under a sanitizer or valgrind the hashing alone
// would take minutes.

#include "library/formats/signature.h"
#include "library/profile/operations.h"

#include "tests/programs/ibs/program_folder.h"
#include "tests/support/known_answers.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t input_bytes = std::uint64_t{4} << 30U;
constexpr std::size_t chunk_bytes = std::size_t{1} << 20U;

// SHA-512 of 4 GiB of zero bytes, as coreutils' sha512sum computes it.
const char *const zeros_sha512 = "43b5c6f434f71daae80a502212dc8c0e9e52d8b075d589afa430092eaf2d7f96"
                                 "0cb097cb5ec656cdeaf87d5a9e61fa8e81665b07f40665fd8b09b6aeccb7f02f";

// What the resident set may grow by over a run on an empty input, and the most it may be.
constexpr long growth_kib = 4 * 1024;
constexpr long most_kib = 32 * 1024;

// Writes count zero bytes to fd; the count written, less when the reader went away.
std::uint64_t feed_zeros(int fd, std::uint64_t count)
{
    const std::vector<char> zeros(chunk_bytes, 0);
    const auto ignored = std::signal(SIGPIPE, SIG_IGN);
    std::uint64_t fed = 0;
    while (fed < count) {
        const std::size_t want =
            count - fed < zeros.size() ? static_cast<std::size_t>(count - fed) : zeros.size();
        const ssize_t put = write(fd, zeros.data(), want);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        fed += static_cast<std::uint64_t>(put);
    }
    (void)std::signal(SIGPIPE, ignored);
    return fed;
}

using LargeInput = Folder;

TEST_F(LargeInput, FourGibibytesStreamThroughSign)
{
    const std::vector<std::string> args{"sign", "--key", "user.key", "--out", "-", "-"};
    const Ran empty = ibs(args);
    ASSERT_EQ(empty.status, 0) << empty.err;

    const Started started = start_program(command(args), dir.string());
    ASSERT_GE(started.pid, 0);
    const std::uint64_t fed = feed_zeros(started.in, input_bytes);
    const Ran ran = finish_program(started);
    ASSERT_EQ(fed, input_bytes) << "ibs stopped reading";
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");

    // The signature is of every byte: it verifies for the digest of 4 GiB of zeros.
    Signature signature;
    ASSERT_TRUE(done(decode_signature_file(Bytes(ran.out.begin(), ran.out.end()), signature)));
    const AuthorityKey authority = known::authority();
    const BnCtxPtr ctx(BN_CTX_new());
    const BignumPtr i(BN_new());
    ASSERT_TRUE(ctx != nullptr && i != nullptr);
    ASSERT_TRUE(done(identity_value(i.get(), authority.pub, known::identity, ctx.get())));
    const std::vector<unsigned char> digest = known::from_hex(zeros_sha512);
    FileDigest m{};
    ASSERT_EQ(digest.size(), m.size());
    std::copy(digest.begin(), digest.end(), m.begin());
    EXPECT_TRUE(done(
        verify_digest(authority.pub, known::identity, i.get(), default_namespace, m, signature)));

    EXPECT_LE(ran.peak_kib, empty.peak_kib + growth_kib)
        << "on an empty input: " << empty.peak_kib << " KiB";
    EXPECT_LT(ran.peak_kib, most_kib);
}

}  // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
