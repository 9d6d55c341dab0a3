#ifndef IBS_LIBRARY_OBJECTS_H
#define IBS_LIBRARY_OBJECTS_H

// The objects behind the library's opaque pointers, and what every call does on entry and
// exit: its outputs emptied first, its one Status told to the caller in one place (answer),
// no exception let out.

#include "ibs.h"

#include "core/bytes.h"
#include "library/failure.h"
#include "library/profile/profile.h"

#include <openssl/err.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

struct ibs_authority {
    AuthorityKey key;
};

struct ibs_public {
    AuthorityPublicKey key;
};

struct ibs_user_key {
    UserKey key;
};

struct ibs_signature {
    Signature signature;
};

namespace library {

// The one place where a failure becomes what a call returns: status's code, with its reason
// in error (when there is one) unless the code is IBS_OK. The second form needs no
// allocation, for a call that has run out of memory.
ibs_status answer(ibs_error *error, const Status &status) noexcept;
ibs_status answer(ibs_error *error, ibs_status code, std::string_view why) noexcept;

// The text of (pointer, size), for an argument already known not to be null.
inline std::string_view text_of(const char *text, std::size_t size)
{
    return {text, size};
}

// A file's bytes as the decoders take them. A file of more than 64 KiB is refused by every
// decoder for its size alone, so only one byte beyond that is copied.
inline Bytes file_text(const std::uint8_t *file, std::size_t size)
{
    const std::size_t kept = size > max_file_bytes ? max_file_bytes + 1 : size;
    return {file, file + kept};
}

// The decoders' passphrase: none (the source refuses and says so), or the caller's bytes.
class Passphrase {
public:
    Passphrase(const std::uint8_t *bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    // Non-null and empty: refused, as ibs refuses an empty passphrase.
    [[nodiscard]] bool empty_given() const { return bytes_ != nullptr && size_ == 0; }
    [[nodiscard]] Status give(Bytes &passphrase) const
    {
        if (bytes_ == nullptr)
            return {IBS_PASSPHRASE_NEEDED, "it is encrypted, and no passphrase was given"};
        passphrase.assign(bytes_, bytes_ + size_);
        return {};
    }

private:
    const std::uint8_t *bytes_;
    std::size_t size_;
};

constexpr const char *empty_passphrase = "empty passphrase";  // as ibs says it
constexpr const char *no_argument = "a required argument is a null pointer";

// A size that no object can have (more bytes than a pointer's difference can count): the
// caller's mistake, refused before anything is copied or read. The message signed or
// verified has no other limit, and a passphrase none.
inline bool absurd_size(std::size_t size)
{
    return size > static_cast<std::size_t>(PTRDIFF_MAX);
}
constexpr const char *absurd = "a size larger than any object in memory";

// Hands text to the caller in a buffer of the library's allocator.
Status give_bytes(const Bytes &text, ibs_buffer *buffer);

// Runs a call's body, which returns its Status, and answers with it: an exception becomes
// IBS_FAILURE, and the library's error queue is left as the call found it (every failure is
// reported through error instead).
template <class Body> ibs_status guarded(ibs_error *error, Body &&body) noexcept
{
    (void)ERR_set_mark();
    ibs_status status = IBS_FAILURE;
    try {
        status = answer(error, body());
    } catch (const std::bad_alloc &) {
        status = answer(error, IBS_FAILURE, "out of memory");
    } catch (...) {
        status = answer(error, IBS_FAILURE, "unexpected failure");
    }
    (void)ERR_pop_to_mark();
    return status;
}

// What the readers of public files share: the output emptied, the entry's checks, and the
// object made, filled by decode(text, object) and handed out.
template <class Object, class Decode>
ibs_status read_object(const std::uint8_t *file, std::size_t file_size, Object **out,
                       ibs_error *error, Decode &&decode)
{
    return guarded(error, [&]() -> Status {
        if (out != nullptr)
            *out = nullptr;
        if (file == nullptr || out == nullptr)
            return {IBS_INVALID_ARGUMENT, no_argument};
        std::unique_ptr<Object> read(new (std::nothrow) Object);
        if (read == nullptr)
            return {IBS_FAILURE, "out of memory"};
        if (Status status = decode(file_text(file, file_size), *read); !status.ok())
            return status;
        *out = read.release();
        return {};
    });
}

}  // namespace library

#endif
