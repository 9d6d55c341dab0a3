// No secret left: every block that the library's code gives back to the heap, while it reads
// and writes keys, extracts and signs, holds no byte of a known secret (the authority's d, p,
// q and CRT values, the user key g, the nonce r and its rho, the passphrases, and the text of
// the keys' files): the buffers it hands out included, once given back with ibs_buffer_free.
// As a program that gives libcrypto ibs's clearing allocator, the test finds no secret in any
// block, libcrypto's included; run with --without-clearing, as a program that gives none,
// it finds the copies that libcrypto's decoder and encoder free inside their calls, and still
// none in the library's own blocks.

#include "library/beneath.h"
#include "programs/files/clearing_allocator.h"
#include "tests/library/library_support.h"
#include "tests/support/row_name.h"

#include "tests/support/secret_watch.h"

#include <ostream>

namespace {

using namespace library_test;

Rho known_rho{};

bool draw_known_rho(Rho &rho)
{
    rho = known_rho;
    return true;
}

bool installed = false;
bool clearing = true;  // libcrypto's allocator is ibs's, which clears; else the watch's own

// The files that a flow reads, read before the watch starts: the test's own copies are no
// part of what it watches.
struct Inputs {
    File authority = known_file("authority.key");
    File authority_encrypted =
        file_of(secret_watch::encrypted(known::read("authority.key"), "correct horse"));
    File user = known_file("user.key");
    File user_encrypted =
        file_of(secret_watch::encrypted(known::read("user.key"), "battery staple"));
    File fox = known_file("fox.txt");
};

const std::string correct_horse = "correct horse";
const std::string battery_staple = "battery staple";

const std::uint8_t *bytes_of(const std::string &text)
{
    return reinterpret_cast<const std::uint8_t *>(text.data());
}

AuthorityPtr read_authority(const File &file, const std::string *passphrase)
{
    ibs_authority *read = nullptr;
    ibs_error error{};
    EXPECT_EQ(ibs_authority_read(file.data(), file.size(),
                                 passphrase == nullptr ? nullptr : bytes_of(*passphrase),
                                 passphrase == nullptr ? 0 : passphrase->size(), &read, &error),
              IBS_OK)
        << error.reason;
    return AuthorityPtr(read);
}

UserKeyPtr read_user(const File &file, const std::string *passphrase)
{
    ibs_user_key *read = nullptr;
    ibs_error error{};
    EXPECT_EQ(ibs_user_key_read(file.data(), file.size(),
                                passphrase == nullptr ? nullptr : bytes_of(*passphrase),
                                passphrase == nullptr ? 0 : passphrase->size(), &read, &error),
              IBS_OK)
        << error.reason;
    return UserKeyPtr(read);
}

void extract_and_write(const Inputs &in, const std::string *authority_passphrase,
                       const std::string *new_passphrase)
{
    const AuthorityPtr authority =
        read_authority(authority_passphrase == nullptr ? in.authority : in.authority_encrypted,
                       authority_passphrase);
    ibs_user_key *key = nullptr;
    ibs_error error{};
    EXPECT_EQ(ibs_extract(authority.get(), identity.data(), identity.size(), &key, &error), IBS_OK)
        << error.reason;
    const UserKeyPtr owned(key);
    Buffer out;
    EXPECT_EQ(ibs_user_key_write(
                  key, new_passphrase == nullptr ? nullptr : bytes_of(*new_passphrase),
                  new_passphrase == nullptr ? 0 : new_passphrase->size(), &out.bytes, &error),
              IBS_OK)
        << error.reason;
}

void sign_fox(const Inputs &in, const std::string *passphrase)
{
    const UserKeyPtr key =
        read_user(passphrase == nullptr ? in.user : in.user_encrypted, passphrase);
    Buffer out;
    ibs_error error{};
    EXPECT_EQ(ibs_sign(key.get(), "file", 4, in.fox.data(), in.fox.size(), &out.bytes, &error),
              IBS_OK)
        << error.reason;
}

using secret_watch::Leaves;

struct Watched {
    const char *name;
    void (*flow)(const Inputs &in);
    Leaves without_clearing;  // under the watch's own allocator
    Leaves with_clearing;     // under ibs's
};

void PrintTo(const Watched &row, std::ostream *os)
{
    *os << row.name;
}

const Watched flows[] = {
    {"extract", [](const Inputs &in) { extract_and_write(in, nullptr, nullptr); },
     Leaves::library_blocks, Leaves::nothing},
    {"extract_encrypted",
     [](const Inputs &in) { extract_and_write(in, &correct_horse, &battery_staple); },
     Leaves::library_blocks, Leaves::nothing},
    {"authority_written",
     [](const Inputs &in) {
         const AuthorityPtr authority = read_authority(in.authority, nullptr);
         Buffer out;
         ibs_error error{};
         EXPECT_EQ(ibs_authority_write(authority.get(), nullptr, 0, &out.bytes, &error), IBS_OK)
             << error.reason;
     },
     Leaves::library_blocks, Leaves::nothing},
    {"sign", [](const Inputs &in) { sign_fox(in, nullptr); }, Leaves::nothing, Leaves::nothing},
    {"sign_encrypted", [](const Inputs &in) { sign_fox(in, &battery_staple); }, Leaves::nothing,
     Leaves::nothing},
    {"sign_with_a_known_rho",
     [](const Inputs &in) {
         const UserKeyPtr key = read_user(in.user, nullptr);
         const FileDigest m = secret_watch::fox_digest();
         Buffer out;
         ibs_error error{};
         EXPECT_EQ(sign_digest_drawing(key.get(), "file", 4, m.data(), &out.bytes, &error,
                                       draw_known_rho),
                   IBS_OK)
             << error.reason;
     },
     Leaves::nothing, Leaves::nothing},
    // Decrypted, then refused: an authority's key where a user key belongs.
    {"refused_after_decrypting",
     [](const Inputs &in) {
         ibs_user_key *read = nullptr;
         ibs_error error{};
         EXPECT_EQ(ibs_user_key_read(in.authority_encrypted.data(), in.authority_encrypted.size(),
                                     bytes_of(correct_horse), correct_horse.size(), &read, &error),
                   IBS_MALFORMED);
     },
     Leaves::nothing, Leaves::nothing},
    // The control: a written key's buffer given back without ibs_buffer_free, which only an
    // allocator that clears leaves empty.
    {"control_buffer_freed_uncleared",
     [](const Inputs &in) {
         const UserKeyPtr key = read_user(in.user, nullptr);
         ibs_buffer out{nullptr, 0};
         ibs_error error{};
         EXPECT_EQ(ibs_user_key_write(key.get(), nullptr, 0, &out, &error), IBS_OK);
         OPENSSL_free(out.data);
     },
     Leaves::own_block, Leaves::nothing},
};

class SecretTest : public testing::TestWithParam<Watched> {};

TEST_P(SecretTest, NoBlockOfTheLibraryHoldsASecret)
{
    if (!installed)
        GTEST_SKIP() << "libcrypto refused the test's allocator: nothing can be watched";
    const Watched &row = GetParam();
    const Leaves leaves = clearing ? row.with_clearing : row.without_clearing;
    const Inputs in;
    heap_watch::start();
    row.flow(in);
    heap_watch::stop();
    secret_watch::expect_found(leaves, "the library");
}

INSTANTIATE_TEST_SUITE_P(Flows, SecretTest, testing::ValuesIn(flows), RowName());

}  // namespace

int main(int argc, char **argv)
{
    return secret_watch::run_tests(argc, argv, known_rho, installed, clearing);
}
