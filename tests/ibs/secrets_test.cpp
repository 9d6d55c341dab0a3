// No secret left: every block that ibs's own code gives back to the heap, during an
// extraction, a signature and the reading of keys, holds no byte of a known secret (the
// authority's d, p, q and CRT values, the user key g, the nonce r and its rho, the
// passphrases, and the text of the keys' files). The blocks that the library frees with
// secret bytes in them are listed by the library function that freed them.

#include "library/formats/keys.h"
#include "library/formats/pem.h"
#include "library/profile/operations.h"
#include "programs/files/input.h"

#include "heap_watch.h"
#include "in_process.h"
#include "known_answers.h"
#include "row_name.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cxxabi.h>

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

std::vector<unsigned char> bytes_of(const BIGNUM *number)
{
    std::vector<unsigned char> bytes(static_cast<std::size_t>(BN_num_bytes(number)));
    (void)BN_bn2bin(number, bytes.data());
    return bytes;
}

// The base64 of a PEM file's body, its lines joined.
std::vector<unsigned char> body_of(const std::string &pem)
{
    std::vector<unsigned char> body;
    std::size_t at = pem.find('\n') + 1;
    for (std::size_t end = pem.find('\n', at); end != std::string::npos && pem[at] != '-';
         at = end + 1, end = pem.find('\n', at))
        body.insert(body.end(), pem.begin() + static_cast<std::ptrdiff_t>(at),
                    pem.begin() + static_cast<std::ptrdiff_t>(end));
    return body;
}

const PassphraseSource no_passphrase = [](Bytes & /*passphrase*/, std::string & /*why*/) {
    return false;
};

FileDigest fox_digest()
{
    const std::string fox = known::read("fox.txt");
    FileDigest m{};
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(fox.data(), fox.size(), m.data(), &length, EVP_sha512(), nullptr), 1);
    return m;
}

// Every secret that the flows handle, as the test knows it apart from ibs.
void add_known_secrets()
{
    const PkeyPtr authority = known::load_pkey("authority.key", true);
    const std::pair<const char *, const char *> numbers[] = {
        {"d", OSSL_PKEY_PARAM_RSA_D},          {"p", OSSL_PKEY_PARAM_RSA_FACTOR1},
        {"q", OSSL_PKEY_PARAM_RSA_FACTOR2},    {"dP", OSSL_PKEY_PARAM_RSA_EXPONENT1},
        {"dQ", OSSL_PKEY_PARAM_RSA_EXPONENT2}, {"qInv", OSSL_PKEY_PARAM_RSA_COEFFICIENT1},
    };
    for (const auto &[name, parameter] : numbers) {
        BIGNUM *value = nullptr;
        ASSERT_EQ(EVP_PKEY_get_bn_param(authority.get(), parameter, &value), 1) << name;
        const SecretBignumPtr owned(value);
        heap_watch::add_secret(name, bytes_of(value), true);
    }
    const std::vector<unsigned char> g = known::from_hex(known::values("fox.values.txt")["g"]);
    heap_watch::add_secret("g", g, true);

    // r for the known rho, as the profile computes it.
    const EVP_MD *sha256 = EVP_sha256();
    const std::string seed = "rho of the heap watch";
    ASSERT_EQ(EVP_Digest(seed.data(), seed.size(), known_rho.data(), nullptr, sha256, nullptr), 1);
    heap_watch::add_secret("rho", {known_rho.begin(), known_rho.end()}, false);
    const AuthorityKey key = known::authority();
    const BignumPtr g_number(BN_bin2bn(g.data(), static_cast<int>(g.size()), nullptr));
    const BignumPtr r(BN_new());
    const BnCtxPtr ctx(BN_CTX_new());
    std::string why;
    ASSERT_TRUE(g_number != nullptr && r != nullptr && ctx != nullptr
                && nonce_value(r.get(), g_number.get(), key.pub, known_rho, default_namespace,
                               fox_digest(), ctx.get(), why))
        << why;
    heap_watch::add_secret("r", bytes_of(r.get()), true);

    for (const char *passphrase : {"correct horse", "battery staple"})
        heap_watch::add_secret(passphrase, {passphrase, passphrase + std::strlen(passphrase)},
                               false);
    heap_watch::add_secret("authority.key's text", body_of(known::read("authority.key")), false);
    heap_watch::add_secret("user.key's text", body_of(known::read("user.key")), false);
}

// A copy of a plain key file, encrypted with few iterations, so that reading it is quick.
std::string encrypted(const std::string &plain, const char *passphrase)
{
    std::string label;
    Bytes der;
    std::string why;
    EXPECT_TRUE(pem_decode(Bytes(plain.begin(), plain.end()), label, der, why)) << why;
    const unsigned char *at = der.data();
    const Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &at, static_cast<long>(der.size())));
    std::array<unsigned char, 16> salt{};
    salt.fill(0x5a);
    const Owned<X509_SIG, X509_SIG_free> sealed(PKCS8_encrypt_ex(
        -1, EVP_aes_256_cbc(), passphrase, static_cast<int>(std::strlen(passphrase)), salt.data(),
        static_cast<int>(salt.size()), 1000, info.get(), nullptr, nullptr));
    EXPECT_NE(sealed, nullptr);
    unsigned char *out = nullptr;
    const int length = i2d_X509_SIG(sealed.get(), &out);
    const Owned<unsigned char, free_openssl> owned(out);
    const Bytes text = pem_encode("ENCRYPTED PRIVATE KEY", Bytes(out, out + length));
    return {text.begin(), text.end()};
}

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
    EXPECT_TRUE(read_small_file("user.key", text, why)
                && decode_user_key_file(text, no_passphrase, user, why)
                && check_user_key(user, why))
        << why;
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
         EXPECT_TRUE(
             sign_digest(user, default_namespace, fox_digest(), signature, why, draw_known_rho))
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

// The calls that freed a block: for each return address, its object and its symbol.
struct Frame {
    bool in_library;
    std::string name;
};

std::vector<Frame> frames_of(const heap_watch::Found &found)
{
    std::vector<Frame> frames;
    for (void *address : found.frames) {
        Dl_info info{};
        std::string name = "?";
        bool in_library = false;
        if (dladdr(address, &info) != 0) {
            in_library = info.dli_fname != nullptr
                         && std::string(info.dli_fname).find("libcrypto") != std::string::npos;
            if (info.dli_sname != nullptr) {
                int status = 0;
                char *demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
                name = status == 0 ? demangled : info.dli_sname;
                std::free(demangled);
            }
        }
        frames.push_back({in_library, name});
    }
    return frames;
}

// The library function that the program called when the block was freed: the outermost of
// the library's frames.
std::string entry_of(const std::vector<Frame> &frames)
{
    std::string entry;
    bool seen = false;
    for (const Frame &frame : frames) {
        if (frame.in_library) {
            entry = frame.name;
            seen = true;
        } else if (seen) {
            break;
        }
    }
    return entry;
}

// A block is ibs's to clear when ibs's C++ code frees it, when ibs's code calls the
// library's free itself, or when the library frees it as ibs gives back an object that it
// owns (an X_free, BN_free among them): ibs then chose a free that does not clear, or did
// not clear what the object held (as IbsUserKey's callback does). A block that the library
// frees inside any other call (a decoder, an encoder, an operation) is the library's.
bool freed_by_ibs(const heap_watch::Found &found, const std::string &entry)
{
    const std::string suffix = "_free";
    const bool gives_back =
        entry.size() > suffix.size()
        && entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0
        && entry.rfind("CRYPTO_", 0) != 0;
    return found.freer == heap_watch::Freer::cpp || found.file.rfind(IBS_SOURCE_DIR, 0) == 0
           || gives_back;
}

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
        write("authority.enc", encrypted(known::read("authority.key"), "correct horse"));
        write("user.enc", encrypted(known::read("user.key"), "battery staple"));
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

    std::map<std::string, int> library;
    std::vector<std::string> own;
    for (const heap_watch::Found &found : heap_watch::found()) {
        const std::vector<Frame> frames = frames_of(found);
        const std::string entry = entry_of(frames);
        const std::string what = std::to_string(found.size) + " bytes holding " + found.secrets;
        if (freed_by_ibs(found, entry)) {
            std::string block = what;
            if (!entry.empty())
                block.append(", freed by ").append(entry);
            for (const Frame &frame : frames)
                block.append("\n    ")
                    .append(frame.in_library ? "libcrypto " : "")
                    .append(frame.name);
            own.push_back(block);
        } else {
            std::string where = entry;
            where.append(" (").append(found.file).append("): ").append(found.secrets);
            ++library[where];
        }
    }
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
    void SetUp() override { add_known_secrets(); }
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
