#ifndef IBS_TESTS_IBS_KNOWN_ANSWERS_H
#define IBS_TESTS_IBS_KNOWN_ANSWERS_H

// The known answers in tests/vectors, read without ibs's own readers: the authority's keys
// through the library's PEM decoder, and each values file as its "name: hex" lines.

#include "core/owned.h"
#include "library/profile/profile.h"
#include "tests/support/done.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace known {

inline std::string path(const std::string &name)
{
    return std::string(IBS_VECTORS) + "/" + name;
}

inline std::string read(const std::string &name)
{
    std::ifstream in(path(name), std::ios::binary);
    EXPECT_TRUE(in) << path(name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<unsigned char> from_hex(const std::string &hex)
{
    std::vector<unsigned char> bytes;
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
    return bytes;
}

// The lines "name: value" of a values file.
inline std::map<std::string, std::string> values(const std::string &name)
{
    std::map<std::string, std::string> found;
    std::istringstream lines(read(name));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos)
            found[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return found;
}

inline PkeyPtr load_pkey(const std::string &name, bool is_private)
{
    const std::string text = read(name);
    const Owned<BIO, BIO_free> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    EVP_PKEY *pkey = bio == nullptr ? nullptr
                     : is_private   ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                                    : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    EXPECT_NE(pkey, nullptr) << name;
    return PkeyPtr(pkey);
}

// The test authority, whose keys the vectors were made with.
inline AuthorityKey authority()
{
    AuthorityKey key;
    key.pkey = load_pkey("authority.key", true);
    EXPECT_TRUE(key.pkey != nullptr && done(authority_public_from_pkey(key.pkey.get(), key.pub)));
    return key;
}

// A fresh folder in the system's temporary folder, named PREFIX-PROCESS-N as no other
// folder is, holding copies of the known answers' files; whoever made it removes it.
inline std::filesystem::path folder_with(const std::string &prefix,
                                         std::initializer_list<const char *> files)
{
#ifdef _WIN32
    const int process = _getpid();
#else
    const int process = static_cast<int>(getpid());
#endif
    static int made = 0;
    std::filesystem::path dir;
    do
        dir = std::filesystem::temp_directory_path()
              / (prefix + "-" + std::to_string(process) + "-" + std::to_string(++made));
    while (!std::filesystem::create_directory(dir));
    for (const char *file : files)
        std::filesystem::copy_file(path(file), dir / file);
    return dir;
}

inline const std::string identity = "Zo\xc3\xab \xe5\xbc\xa0\xe4\xbc\x9f 2027";  // Zoë 张伟 2027

}  // namespace known

#endif
