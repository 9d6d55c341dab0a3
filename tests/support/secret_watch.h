#ifndef IBS_TESTS_IBS_SECRET_WATCH_H
#define IBS_TESTS_IBS_SECRET_WATCH_H

// What the tests of secrets share: the known secrets given to the heap watch, keys encrypted
// quickly, the watch's findings sorted into the blocks that the program's own code freed
// with a secret in them and those that the library freed inside its own calls and held to
// what a flow should leave, and the tests' main.

#include "core/owned.h"
#include "library/formats/pem.h"
#include "library/profile/operations.h"
#include "programs/files/clearing_allocator.h"

#include "tests/support/heap_watch.h"
#include "tests/support/known_answers.h"
#include "tests/support/quick_keys.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cxxabi.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace secret_watch {

inline std::vector<unsigned char> bytes_of(const BIGNUM *number)
{
    std::vector<unsigned char> bytes(static_cast<std::size_t>(BN_num_bytes(number)));
    (void)BN_bn2bin(number, bytes.data());
    return bytes;
}

// The base64 of a PEM file's body, its lines joined.
inline std::vector<unsigned char> body_of(const std::string &pem)
{
    std::vector<unsigned char> body;
    std::size_t at = pem.find('\n') + 1;
    for (std::size_t end = pem.find('\n', at); end != std::string::npos && pem[at] != '-';
         at = end + 1, end = pem.find('\n', at))
        body.insert(body.end(), pem.begin() + static_cast<std::ptrdiff_t>(at),
                    pem.begin() + static_cast<std::ptrdiff_t>(end));
    return body;
}

inline FileDigest fox_digest()
{
    const std::string fox = known::read("fox.txt");
    FileDigest m{};
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(fox.data(), fox.size(), m.data(), &length, EVP_sha512(), nullptr), 1);
    return m;
}

// Every secret that the flows handle, as the test knows it apart from the program; rho is set
// to the test's own, whose nonce r is one of them.
inline void add_known_secrets(Rho &rho)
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
    ASSERT_EQ(EVP_Digest(seed.data(), seed.size(), rho.data(), nullptr, sha256, nullptr), 1);
    heap_watch::add_secret("rho", {rho.begin(), rho.end()}, false);
    const AuthorityKey key = known::authority();
    const BignumPtr g_number(BN_bin2bn(g.data(), static_cast<int>(g.size()), nullptr));
    const BignumPtr r(BN_new());
    const BnCtxPtr ctx(BN_CTX_new());
    ASSERT_TRUE(g_number != nullptr && r != nullptr && ctx != nullptr);
    ASSERT_TRUE(done(nonce_value(r.get(), g_number.get(), key.pub, rho, default_namespace,
                                 fox_digest(), ctx.get())));
    heap_watch::add_secret("r", bytes_of(r.get()), true);

    for (const char *passphrase : {"correct horse", "battery staple"})
        heap_watch::add_secret(passphrase, {passphrase, passphrase + std::strlen(passphrase)},
                               false);
    heap_watch::add_secret("authority.key's text", body_of(known::read("authority.key")), false);
    heap_watch::add_secret("user.key's text", body_of(known::read("user.key")), false);
}

using quick_keys::encrypted;

// The calls that freed a block: for each return address, its object and its symbol.
struct Frame {
    bool in_library;
    std::string name;
};

inline std::vector<Frame> frames_of(const heap_watch::Found &found)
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
inline std::string entry_of(const std::vector<Frame> &frames)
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

// A block is the program's to clear when its C++ code frees it, when its code calls the
// library's free itself, or when the library frees it as the program gives back an object
// that it owns (an X_free, BN_free among them): the program then chose a free that does not
// clear, or did not clear what the object held (as IbsUserKey's callback does). A block that
// the library frees inside any other call (a decoder, an encoder, an operation) is the
// library's.
inline bool freed_by_program(const heap_watch::Found &found, const std::string &entry)
{
    const std::string suffix = "_free";
    const bool gives_back =
        entry.size() > suffix.size()
        && entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0
        && entry.rfind("CRYPTO_", 0) != 0;
    return found.freer == heap_watch::Freer::cpp || found.file.rfind(IBS_SOURCE_DIR, 0) == 0
           || gives_back;
}

// What the last watch found: the program's blocks, each with the calls that freed it, and
// the library's, counted by the call they were freed inside.
struct Sorted {
    std::vector<std::string> own;
    std::map<std::string, int> library;
};

inline Sorted sort_found()
{
    Sorted sorted;
    for (const heap_watch::Found &found : heap_watch::found()) {
        const std::vector<Frame> frames = frames_of(found);
        const std::string entry = entry_of(frames);
        const std::string what = std::to_string(found.size) + " bytes holding " + found.secrets;
        if (freed_by_program(found, entry)) {
            std::string block = what;
            if (!entry.empty())
                block.append(", freed by ").append(entry);
            for (const Frame &frame : frames)
                block.append("\n    ")
                    .append(frame.in_library ? "libcrypto " : "")
                    .append(frame.name);
            sorted.own.push_back(block);
        } else {
            // Beneath the clearing allocator, libcrypto's free no longer names its caller.
            std::string where = entry;
            if (!found.file.empty())
                where.append(" (").append(found.file).append(")");
            where.append(": ").append(found.secrets);
            ++sorted.library[where];
        }
    }
    return sorted;
}

// What a flow leaves in the blocks that go back to the heap.
enum class Leaves {
    nothing,
    own_block,       // a control's block, freed by the test's own code
    library_blocks,  // libcrypto's copies of the authority's key, freed inside its calls
};

// Holds what the last watch found to what the flow leaves; owner names the code whose
// blocks are the program's ("ibs", "the library").
inline void expect_found(Leaves leaves, const char *owner)
{
    // libcrypto frees blocks in every flow: the watch sees them, beneath ibs's allocator too.
    EXPECT_GT(heap_watch::blocks_read(heap_watch::Freer::library), 0);
    const Sorted sorted = sort_found();
    if (leaves == Leaves::own_block)
        EXPECT_FALSE(sorted.own.empty()) << "the watch missed the control's block";
    else
        for (const std::string &block : sorted.own)
            ADD_FAILURE() << "freed uncleared by " << owner << ": " << block;
    if (leaves == Leaves::library_blocks) {
        EXPECT_FALSE(sorted.library.empty()) << "the watch missed libcrypto's copies";
        for (const auto &[where, count] : sorted.library)
            std::cout << "libcrypto: " << count << " block(s) freed inside " << where << '\n';
    } else {
        for (const auto &[where, count] : sorted.library)
            ADD_FAILURE() << "freed uncleared by libcrypto: " << count << " block(s) inside "
                          << where;
    }
}

// The secrets are read once, before the first flow; rho is set to the test's own.
class KnownSecrets : public testing::Environment {
public:
    explicit KnownSecrets(Rho *rho) : rho(rho) {}
    void SetUp() override { add_known_secrets(*rho); }

private:
    Rho *rho;
};

// A test's main. With --without-clearing, clearing is set false and libcrypto is given the
// watch's own allocator, which clears nothing; else ibs's clearing allocator, with the watch
// beneath it. installed says whether libcrypto took it; the known secrets, rho's among them,
// are added before the first test.
inline int run_tests(int argc, char **argv, Rho &rho, bool &installed, bool &clearing)
{
    for (int k = 1; k < argc; ++k)
        if (std::strcmp(argv[k], "--without-clearing") == 0)
            clearing = false;
    // First of all: libcrypto refuses a new allocator once it has allocated anything.
    installed =
        clearing ? heap_watch::install_beneath(use_clearing_allocator) : heap_watch::install();
    testing::InitGoogleTest(&argc, argv);
    if (installed)
        testing::AddGlobalTestEnvironment(new KnownSecrets(&rho));
    return RUN_ALL_TESTS();
}

}  // namespace secret_watch

#endif
