// No secret left: every block that ibs's own code gives back to the heap, during an
// extraction, a signature and the reading of keys, holds no byte of a known secret (the
// authority's d, p, q and CRT values, the user key g, the nonce r and its rho, the
// passphrases, and the text of the keys' files). The blocks that the library frees with
// secret bytes in them are listed by the library function that freed them.

#include "library/formats/keys.h"
#include "library/formats/pem.h"
#include "library/profile/operations.h"
#include "programs/files/input.h"

#include "in_process.h"
#include "known_answers.h"
#include "row_name.h"
#include "secret_watch.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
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

const PassphraseSource no_passphrase = [](Bytes & /*passphrase*/, std::string & /*why*/) {
    return false;
};

using Flow = void (*)();

struct Watched {
    const char *name;
    Flow flow;
    bool own_expected;  // a control that leaves g in a block of its own
};

void PrintTo(const Watched &row, std::ostream *os)
{
    *os << row.name;
}

UserKey read_user_key()
{
    Bytes text;
    UserKey user;
    std::string why;
    ibs_error error{};
    EXPECT_TRUE(read_small_file("user.key", text, error) == IBS_OK
                && decode_user_key_file(text, no_passphrase, user, why)
                && check_user_key(user, why))
        << error.reason << why;
    return user;
}

const Watched flows[] = {
    {"extract",
     [] {
         EXPECT_EQ(ibs_in_process({"extract", "--authority", "authority.key", "--id", zoe, "--out",
                                   "zoe.key", "--no-passphrase"}),
                   0);
     },
     false},
    {"extract_encrypted",
     [] {
         EXPECT_EQ(
             ibs_in_process({"extract", "--authority", "authority.enc", "--passphrase-file", "pass",
                             "--id", zoe, "--out", "zoe.key", "--new-passphrase-file", "pass2"}),
             0);
     },
     false},
    {"extract_over_a_user_key",
     [] {
         EXPECT_EQ(ibs_in_process({"extract", "--authority", "authority.key", "--id", "bob",
                                   "--out", "user.key", "--no-passphrase", "--force"}),
                   0);
     },
     false},
    {"sign",
     [] {
         EXPECT_EQ(ibs_in_process({"sign", "--key", "user.key", "--out", "fox.sig", "fox.txt"}), 0);
     },
     false},
    {"sign_encrypted",
     [] {
         EXPECT_EQ(ibs_in_process({"sign", "--key", "user.enc", "--passphrase-file", "pass2",
                                   "--out", "fox.sig", "fox.txt"}),
                   0);
     },
     false},
    {"sign_with_a_known_rho",
     [] {
         const UserKey user = read_user_key();
         Signature signature;
         std::string why;
         EXPECT_TRUE(sign_digest(user, default_namespace, secret_watch::fox_digest(), signature,
                                 why, draw_known_rho))
             << why;
     },
     false},
    // Decrypted, then refused: an authority's key where a user key belongs.
    {"refused_after_decrypting",
     [] {
         EXPECT_EQ(ibs_in_process({"sign", "--key", "authority.enc", "--passphrase-file", "pass",
                                   "--out", "fox.sig", "fox.txt"}),
                   2);
     },
     false},
    {"show",
     [] {
         EXPECT_EQ(ibs_in_process({"show", "authority.key"}), 0);
         EXPECT_EQ(ibs_in_process({"show", "user.key"}), 0);
     },
     false},
    // The controls: a plain vector, and a number given back with BN_free, holding g.
    {"control_plain_vector",
     [] {
         const UserKey user = read_user_key();
         std::vector<unsigned char> copy(modulus_bytes);
         EXPECT_EQ(BN_bn2binpad(user.g.get(), copy.data(), static_cast<int>(copy.size())),
                   static_cast<int>(copy.size()));
     },
     true},
    {"control_bn_free",
     [] {
         const UserKey user = read_user_key();
         const BignumPtr copy(BN_dup(user.g.get()));
         EXPECT_NE(copy, nullptr);
     },
     true},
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
    heap_watch::start();
    row.flow();
    heap_watch::stop();
    EXPECT_GT(heap_watch::blocks_read(), 0);

    const secret_watch::Sorted sorted = secret_watch::sort_found();
    const std::vector<std::string> &own = sorted.own;
    const std::map<std::string, int> &library = sorted.library;
    for (const auto &[where, count] : library)
        std::cout << "library: " << count << " block(s) freed inside " << where << '\n';
    if (row.own_expected) {
        EXPECT_FALSE(own.empty()) << "the watch missed the control's block";
        return;
    }
    for (const std::string &block : own)
        ADD_FAILURE() << "freed uncleared by ibs: " << block;
}

INSTANTIATE_TEST_SUITE_P(Flows, SecretTest, testing::ValuesIn(flows), RowName());

// The secrets are read once, before the first flow.
class KnownSecrets : public testing::Environment {
public:
    void SetUp() override { secret_watch::add_known_secrets(known_rho); }
};

}  // namespace

int main(int argc, char **argv)
{
    // First of all: libcrypto refuses a new allocator once it has allocated anything.
    installed = heap_watch::install();
    testing::InitGoogleTest(&argc, argv);
    if (installed)
        testing::AddGlobalTestEnvironment(new KnownSecrets);
    return RUN_ALL_TESTS();
}
