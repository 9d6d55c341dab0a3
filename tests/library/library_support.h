#ifndef IBS_TESTS_LIBRARY_LIBRARY_SUPPORT_H
#define IBS_TESTS_LIBRARY_LIBRARY_SUPPORT_H

// What the library's tests share: owners for its objects, files as bytes, and the known
// answers' authority, public key and user key read through the library.

#include "ibs.h"

#include "core/owned.h"
#include "tests/support/known_answers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace library_test {

using AuthorityPtr = Owned<ibs_authority, ibs_authority_free>;
using PublicPtr = Owned<ibs_public, ibs_public_free>;
using UserKeyPtr = Owned<ibs_user_key, ibs_user_key_free>;
using SignaturePtr = Owned<ibs_signature, ibs_signature_free>;

using File = std::vector<std::uint8_t>;

// A buffer that the library filled, given back when the test is done with it.
struct Buffer {
    ibs_buffer bytes{nullptr, 0};
    Buffer() = default;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    Buffer(Buffer &&) = delete;
    Buffer &operator=(Buffer &&) = delete;
    ~Buffer() { ibs_buffer_free(&bytes); }
    [[nodiscard]] File file() const { return {bytes.data, bytes.data + bytes.size}; }
};

inline File file_of(const std::string &text)
{
    return {text.begin(), text.end()};
}

inline File known_file(const std::string &name)
{
    return file_of(known::read(name));
}

inline std::string text_of(const File &file)
{
    return {file.begin(), file.end()};
}

inline const std::string &identity = known::identity;
inline const std::string default_ns = "file";

// The known answers' keys, read by the library once for all the tests of a process.
struct KnownKeys {
    AuthorityPtr authority;
    PublicPtr pub;
    UserKeyPtr user;
};

inline const KnownKeys &known_keys()
{
    static const KnownKeys keys = [] {
        KnownKeys read;
        ibs_authority *authority = nullptr;
        ibs_public *pub = nullptr;
        ibs_user_key *user = nullptr;
        ibs_error error{};
        const File authority_file = known_file("authority.key");
        const File pub_file = known_file("authority.pub");
        const File user_file = known_file("user.key");
        EXPECT_EQ(ibs_authority_read(authority_file.data(), authority_file.size(), nullptr, 0,
                                     &authority, &error),
                  IBS_OK)
            << error.reason;
        read.authority.reset(authority);
        EXPECT_EQ(ibs_public_read(pub_file.data(), pub_file.size(), &pub, &error), IBS_OK)
            << error.reason;
        read.pub.reset(pub);
        EXPECT_EQ(ibs_user_key_read(user_file.data(), user_file.size(), nullptr, 0, &user, &error),
                  IBS_OK)
            << error.reason;
        read.user.reset(user);
        return read;
    }();
    return keys;
}

// A reason as the library promises it: one printable line, NUL-terminated, not empty.
inline ::testing::AssertionResult is_reason(const ibs_error &error)
{
    const char *end =
        static_cast<const char *>(std::memchr(error.reason, '\0', sizeof error.reason));
    if (end == nullptr)
        return ::testing::AssertionFailure() << "the reason is not NUL-terminated";
    if (end == error.reason)
        return ::testing::AssertionFailure() << "the reason is empty";
    for (const char *at = error.reason; at < end; ++at)
        if (static_cast<unsigned char>(*at) < 0x20 || *at == 0x7f)
            return ::testing::AssertionFailure()
                   << "the reason holds a control byte: " << error.reason;
    return ::testing::AssertionSuccess();
}

// An error whose reason is all 'x', without a terminator: a call that fills it must end it.
inline ibs_error unterminated_error()
{
    ibs_error error;
    std::memset(error.reason, 'x', sizeof error.reason);
    return error;
}

}  // namespace library_test

#endif
