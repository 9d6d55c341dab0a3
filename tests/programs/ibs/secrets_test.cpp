// No secret left: every block that ibs gives back to the heap, during an extraction, a
// signature and the reading of keys, holds no byte of a known secret (the authority's d, p, q
// and CRT values, the user key g, the nonce r and its rho, the passphrases, and the text of
// the keys' files), libcrypto's blocks included: the test gives libcrypto ibs's clearing
// allocator, as ibs's main does, and watches the heap beneath it. Run with
// --without-clearing, it gives libcrypto the watch's own allocator, which clears nothing: then
// the blocks that ibs's code frees must still hold no secret, and the copies that
// libcrypto's decoder and encoder free inside their calls must be found, as they are where a
// program gives libcrypto no allocator that clears.

#include "library/formats/keys.h"
#include "library/formats/pem.h"
#include "library/profile/operations.h"
#include "programs/files/clearing_allocator.h"
#include "programs/files/input.h"
#include "programs/ibs/agent.h"

#include "tests/programs/ibs/in_process.h"
#include "tests/support/known_answers.h"
#include "tests/support/row_name.h"
#include "tests/support/secret_watch.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string &zoe = known::identity;

// A rho of the test's own, and the nonce that it gives with g, for the flow that signs
// with it.
Rho known_rho{};

bool draw_known_rho(Rho &rho)
{
    rho = known_rho;
    return true;
}

bool installed = false;
bool clearing = true;  // libcrypto's allocator is ibs's, which clears; else the watch's own

const PassphraseSource no_passphrase = [](Bytes & /*passphrase*/) {
    return Status{IBS_PASSPHRASE_NEEDED, "no passphrase here"};
};

using Flow = void (*)();

using secret_watch::Leaves;

struct Watched {
    const char *name;
    Flow flow;
    Leaves without_clearing;  // under the watch's own allocator
    Leaves with_clearing;     // under ibs's
};

void PrintTo(const Watched &row, std::ostream *os)
{
    *os << row.name;
}

// The agent given user.key's text, asked for its public key and a signature, and emptied:
// what it frees of the key, as it reads it for each request, holds no secret.
void agent_flow()
{
    Bytes text;
    ibs_error error{};
    ASSERT_EQ(read_small_file("user.key", text, error), IBS_OK) << error.reason;
    const auto frame = [](AgentKind kind, const Bytes &body) {
        return agent_frame(static_cast<unsigned char>(kind), body);
    };
    Bytes add(32 + 4, 0);
    add.insert(add.end(), text.begin(), text.end());
    Bytes selector{1};
    put_text(selector, zoe);
    Bytes sign = selector;
    put_text(sign, "file");
    const std::array<unsigned char, 64> m = secret_watch::fox_digest();
    put_bytes(sign, m.data(), m.size());
    Bytes remove;
    put_text(remove, zoe);
    HeldKeys held;
    const AgentClock::time_point now = AgentClock::now();
    for (const Bytes &request : {frame(AgentKind::add, add), frame(AgentKind::find, selector),
                                 frame(AgentKind::sign, sign), frame(AgentKind::remove, remove),
                                 frame(AgentKind::add, add)}) {
        const Bytes answer = answer_request(held, request, now);
        ASSERT_GE(answer.size(), agent_header_size);
        EXPECT_EQ(answer[1], static_cast<unsigned char>(AgentStatus::ok));
    }
}  // the key added last is cleared with held

UserKey read_user_key()
{
    Bytes text;
    UserKey user;
    ibs_error error{};
    EXPECT_EQ(read_small_file("user.key", text, error), IBS_OK) << error.reason;
    EXPECT_TRUE(done(decode_user_key_file(text, no_passphrase, user)));
    EXPECT_TRUE(done(check_user_key(user)));
    return user;
}

const Watched flows[] = {
    {"extract",
     [] {
         EXPECT_EQ(ibs_in_process({"extract", "--authority", "authority.key", "--id", zoe, "--out",
                                   "zoe.key", "--no-passphrase"}),
                   0);
     },
     Leaves::library_blocks, Leaves::nothing},
    {"extract_encrypted",
     [] {
         EXPECT_EQ(
             ibs_in_process({"extract", "--authority", "authority.enc", "--passphrase-file", "pass",
                             "--id", zoe, "--out", "zoe.key", "--new-passphrase-file", "pass2"}),
             0);
     },
     Leaves::library_blocks, Leaves::nothing},
    {"extract_over_a_user_key",
     [] {
         EXPECT_EQ(ibs_in_process({"extract", "--authority", "authority.key", "--id", "bob",
                                   "--out", "user.key", "--no-passphrase", "--force"}),
                   0);
     },
     Leaves::library_blocks, Leaves::nothing},
    {"sign",
     [] {
         EXPECT_EQ(ibs_in_process({"sign", "--key", "user.key", "--out", "fox.sig", "fox.txt"}), 0);
     },
     Leaves::nothing, Leaves::nothing},
    {"sign_encrypted",
     [] {
         EXPECT_EQ(ibs_in_process({"sign", "--key", "user.enc", "--passphrase-file", "pass2",
                                   "--out", "fox.sig", "fox.txt"}),
                   0);
     },
     Leaves::nothing, Leaves::nothing},
    {"sign_with_a_known_rho",
     [] {
         const UserKey user = read_user_key();
         Signature signature;
         EXPECT_TRUE(done(sign_digest(user, default_namespace, secret_watch::fox_digest(),
                                      signature, draw_known_rho)));
     },
     Leaves::nothing, Leaves::nothing},
    // Decrypted, then refused: an authority's key where a user key belongs.
    {"refused_after_decrypting",
     [] {
         EXPECT_EQ(ibs_in_process({"sign", "--key", "authority.enc", "--passphrase-file", "pass",
                                   "--out", "fox.sig", "fox.txt"}),
                   2);
     },
     Leaves::nothing, Leaves::nothing},
    // Read as a user key, then as the authority's that it is, and written again.
    {"passphrase_changed",
     [] {
         EXPECT_EQ(ibs_in_process({"passphrase", "authority.enc", "--passphrase-file", "pass",
                                   "--new-passphrase-file", "pass2"}),
                   0);
     },
     Leaves::library_blocks, Leaves::nothing},
    {"agent", agent_flow, Leaves::nothing, Leaves::nothing},
    {"show",
     [] {
         EXPECT_EQ(ibs_in_process({"show", "authority.key"}), 0);
         EXPECT_EQ(ibs_in_process({"show", "user.key"}), 0);
     },
     Leaves::library_blocks, Leaves::nothing},
    // The controls, holding g: a plain vector, which no allocator of libcrypto's clears; a
    // number given back with BN_free; and a block of libcrypto's that moves as it grows, whose
    // old place only a realloc that clears leaves empty.
    {"control_plain_vector",
     [] {
         const UserKey user = read_user_key();
         std::vector<unsigned char> copy(modulus_bytes);
         EXPECT_EQ(BN_bn2binpad(user.g.get(), copy.data(), static_cast<int>(copy.size())),
                   static_cast<int>(copy.size()));
     },
     Leaves::own_block, Leaves::own_block},
    {"control_bn_free",
     [] {
         const UserKey user = read_user_key();
         const BignumPtr copy(BN_dup(user.g.get()));
         EXPECT_NE(copy, nullptr);
     },
     Leaves::own_block, Leaves::nothing},
    {"control_realloc",
     [] {
         const UserKey user = read_user_key();
         auto *block = static_cast<unsigned char *>(OPENSSL_malloc(modulus_bytes));
         ASSERT_NE(block, nullptr);
         EXPECT_EQ(BN_bn2binpad(user.g.get(), block, static_cast<int>(modulus_bytes)),
                   static_cast<int>(modulus_bytes));
         const std::size_t grown = std::size_t{64} * 1024;
         void *moved = OPENSSL_realloc(block, grown);
         EXPECT_NE(moved, nullptr);
         OPENSSL_clear_free(moved == nullptr ? block : moved,
                            moved == nullptr ? modulus_bytes : grown);
     },
     Leaves::own_block, Leaves::nothing},
};

class SecretTest : public testing::TestWithParam<Watched> {
protected:
    fs::path dir;
    fs::path previous;

    void SetUp() override
    {
        dir = known::folder_with("ibs-secrets", {"authority.key", "user.key", "fox.txt"});
        previous = fs::current_path();
        fs::current_path(dir);
        write("pass", "correct horse\n");
        write("pass2", "battery staple\n");
        write("authority.enc",
              secret_watch::encrypted(known::read("authority.key"), "correct horse"));
        write("user.enc", secret_watch::encrypted(known::read("user.key"), "battery staple"));
    }

    void TearDown() override
    {
        fs::current_path(previous);
        fs::remove_all(dir);
    }

    void write(const std::string &name, const std::string &content) const
    {
        std::ofstream(dir / name, std::ios::binary) << content;
    }
};

TEST_P(SecretTest, NoBlockOfIbsHoldsASecret)
{
    if (!installed)
        GTEST_SKIP() << "libcrypto refused the test's allocator: nothing can be watched";
    const Watched &row = GetParam();
    const Leaves leaves = clearing ? row.with_clearing : row.without_clearing;
    heap_watch::start();
    row.flow();
    heap_watch::stop();
    secret_watch::expect_found(leaves, "ibs");
}

INSTANTIATE_TEST_SUITE_P(Flows, SecretTest, testing::ValuesIn(flows), RowName());

}  // namespace

int main(int argc, char **argv)
{
    return secret_watch::run_tests(argc, argv, known_rho, installed, clearing);
}
