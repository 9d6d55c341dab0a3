// The authority's keys and the user keys: made, read and written.

#include "library/objects.h"

#include "library/formats/keys.h"
#include "library/profile/operations.h"

#include <memory>
#include <utility>

using library::guarded;
using library::refuse;

namespace {

constexpr const char *no_argument = "a required argument is a null pointer";

// A writer's passphrase: none, or a copy that clears itself.
struct NewPassphrase {
    Bytes bytes;
    bool given = false;
    // given decides, not whether bytes is empty. The encoders take a null pointer as the order to
    // write in the clear.
    [[nodiscard]] const Bytes *get() const { return given ? &bytes : nullptr; }
};

// A null pointer means no passphrase, whatever the size: (null, 5) writes in the clear. A pointer
// with size 0 returns false, which write_secret reports as IBS_INVALID_ARGUMENT: a caller who
// meant to encrypt but got an empty passphrase must not end up with a plain file.
bool new_passphrase(const std::uint8_t *bytes, std::size_t size, NewPassphrase &passphrase)
{
    if (bytes == nullptr)
        return true;
    if (size == 0)
        return false;
    passphrase.bytes.assign(bytes, bytes + size);
    passphrase.given = true;
    return true;
}

// Gives null when there is no memory for the object, so each caller tests the result before using
// it and answers IBS_FAILURE. An exception from T's own constructor would still pass through.
template <class T> std::unique_ptr<T> make_object()
{
    return std::unique_ptr<T>(new (std::nothrow) T);
}

// What both secret readers share: the entry's checks, the object made, the passphrase
// offered to the decoder and the status of its refusal. decode(text, source, object, why,
// wrong_passphrase) fills the object, or returns the status of its refusal with why.
template <class Object, class Decode>
ibs_status read_secret(const std::uint8_t *file, std::size_t file_size,
                       const std::uint8_t *passphrase, std::size_t passphrase_size, Object **out,
                       ibs_error *error, Decode &&decode)
{
    // Cleared before the checks, so that every refusal below, a null file included, leaves the
    // caller with NULL and not a stale pointer.
    if (out != nullptr)
        *out = nullptr;
    library::Passphrase given(passphrase, passphrase_size);
    if (file == nullptr || out == nullptr)
        return refuse(error, IBS_INVALID_ARGUMENT, no_argument);
    if (given.empty_given())
        return refuse(error, IBS_INVALID_ARGUMENT, library::empty_passphrase);
    return guarded(error, [&] {
        // Owned here while the decoder fills it. It is released to the caller only after IBS_OK,
        // so a refusal frees the half-filled object, with whatever secrets have reached it.
        auto read = make_object<Object>();
        std::string why;
        bool wrong_passphrase = false;
        // Holds given by reference: read_refusal asks the same object afterwards, once the decoder
        // is done with it.
        const PassphraseSource source = [&given](Bytes &bytes, std::string &source_why) {
            return given.give(bytes, source_why);
        };
        if (read == nullptr)
            return refuse(error, IBS_FAILURE, "out of memory");
        const ibs_status status =
            decode(library::file_text(file, file_size), source, *read, why, wrong_passphrase);
        // IBS_MALFORMED is all that a decoder's false becomes, be it bad bytes or a passphrase
        // matter, so read_refusal picks the status from given and wrong_passphrase. Any other
        // status, such as IBS_FAILURE from the user key's check, goes out unchanged.
        if (status != IBS_OK)
            return refuse(error,
                          status == IBS_MALFORMED ? library::read_refusal(given, wrong_passphrase)
                                                  : status,
                          why);
        *out = read.release();
        return IBS_OK;
    });
}

// What both secret writers share: the entry's checks, the passphrase (none, or a copy that
// clears itself) and the file handed out. encode(object, passphrase, text, why) writes it.
template <class Object, class Encode>
ibs_status write_secret(const Object *object, const std::uint8_t *passphrase,
                        std::size_t passphrase_size, ibs_buffer *file, ibs_error *error,
                        Encode &&encode)
{
    // Overwritten without being freed, since the caller's struct may never have been initialised.
    // A buffer that still holds a file has to go through ibs_buffer_free before it is used again.
    if (file != nullptr)
        *file = ibs_buffer{nullptr, 0};
    if (object == nullptr || file == nullptr)
        return refuse(error, IBS_INVALID_ARGUMENT, no_argument);
    return guarded(error, [&] {
        NewPassphrase given;
        Bytes text;
        std::string why;
        if (!new_passphrase(passphrase, passphrase_size, given))
            return refuse(error, IBS_INVALID_ARGUMENT, library::empty_passphrase);
        // The arguments have passed their checks by now, so a failure to encode counts as the
        // library's and not the caller's.
        if (!encode(*object, given.get(), text, why))
            return refuse(error, IBS_FAILURE, why);
        return library::give_bytes(text, file, error);
    });
}

}  // namespace

extern "C" {

// The key is generated straight into the new object. If that fails, made frees it and *authority
// stays at the NULL set beforehand.
ibs_status ibs_setup(ibs_authority **authority, ibs_error *error)
{
    if (authority == nullptr)
        return refuse(error, IBS_INVALID_ARGUMENT, no_argument);
    *authority = nullptr;
    return guarded(error, [&] {
        auto made = make_object<ibs_authority>();
        std::string why;
        if (made == nullptr)
            return refuse(error, IBS_FAILURE, "out of memory");
        if (!generate_authority_key(made->key, why))
            return refuse(error, IBS_FAILURE, why);
        *authority = made.release();
        return IBS_OK;
    });
}

// The decoder only says yes or no, so each no is IBS_MALFORMED here; wrong_passphrase carries the
// rest to read_secret.
ibs_status ibs_authority_read(const uint8_t *file, size_t file_size, const uint8_t *passphrase,
                              size_t passphrase_size, ibs_authority **authority, ibs_error *error)
{
    return read_secret(file, file_size, passphrase, passphrase_size, authority, error,
                       [](const Bytes &text, const PassphraseSource &source, ibs_authority &read,
                          std::string &why, bool &wrong_passphrase) {
                           return decode_authority_key_file(text, source, read.key, why,
                                                            wrong_passphrase)
                                      ? IBS_OK
                                      : IBS_MALFORMED;
                       });
}

ibs_status ibs_authority_write(const ibs_authority *authority, const uint8_t *passphrase,
                               size_t passphrase_size, ibs_buffer *file, ibs_error *error)
{
    return write_secret(
        authority, passphrase, passphrase_size, file, error,
        [](const ibs_authority &written, const Bytes *with, Bytes &text, std::string &why) {
            return encode_authority_key_file(written.key, with, text, why);
        });
}

ibs_status ibs_authority_public(const ibs_authority *authority, ibs_public **public_key,
                                ibs_error *error)
{
    if (public_key != nullptr)
        *public_key = nullptr;
    if (authority == nullptr || public_key == nullptr)
        return refuse(error, IBS_INVALID_ARGUMENT, no_argument);
    return guarded(error, [&] {
        auto made = make_object<ibs_public>();
        std::string why;
        if (made == nullptr)
            return refuse(error, IBS_FAILURE, "out of memory");
        // A copy of its own, Montgomery context and all, so that it outlives the authority.
        const Bytes &spki = authority->key.pub.spki;
        // These bytes come from a key that the library already holds, not from the caller, so a
        // refusal is IBS_FAILURE where ibs_public_read would say IBS_MALFORMED.
        if (!read_authority_spki(spki.data(), spki.size(), made->key, why))
            return refuse(error, IBS_FAILURE, why);
        *public_key = made.release();
        return IBS_OK;
    });
}

ibs_status ibs_public_read(const uint8_t *file, size_t file_size, ibs_public **public_key,
                           ibs_error *error)
{
    if (public_key != nullptr)
        *public_key = nullptr;
    if (file == nullptr || public_key == nullptr)
        return refuse(error, IBS_INVALID_ARGUMENT, no_argument);
    return guarded(error, [&] {
        auto read = make_object<ibs_public>();
        std::string why;
        if (read == nullptr)
            return refuse(error, IBS_FAILURE, "out of memory");
        // A public file has no passphrase, so there is no other cause to tell apart and each
        // refusal of the decoder is IBS_MALFORMED.
        if (!decode_authority_public_file(library::file_text(file, file_size), read->key, why))
            return refuse(error, IBS_MALFORMED, why);
        *public_key = read.release();
        return IBS_OK;
    });
}

ibs_status ibs_public_write(const ibs_public *public_key, ibs_buffer *file, ibs_error *error)
{
    if (file != nullptr)
        *file = ibs_buffer{nullptr, 0};
    if (public_key == nullptr || file == nullptr)
        return refuse(error, IBS_INVALID_ARGUMENT, no_argument);
    return guarded(error, [&] {
        // The encoder reports no failure of its own, so the status is that of handing the bytes
        // out.
        return library::give_bytes(encode_authority_public_file(public_key->key), file, error);
    });
}

ibs_status ibs_extract(const ibs_authority *authority, const char *id, size_t id_size,
                       ibs_user_key **key, ibs_error *error)
{
    if (key != nullptr)
        *key = nullptr;
    if (authority == nullptr || id == nullptr || key == nullptr)
        return refuse(error, IBS_INVALID_ARGUMENT, no_argument);
    return guarded(error, [&] {
        // Copied by its size: id needs no terminator, and a NUL inside it is kept for
        // check_identity to judge.
        const std::string identity(id, id_size);
        std::string why;
        bool refused = false;
        // Comes before the object is made and the authority's secret key is used, so a bad
        // identity costs neither.
        if (!check_identity(identity, why))
            return refuse(error, IBS_INVALID_ARGUMENT, why);
        auto made = make_object<ibs_user_key>();
        if (made == nullptr)
            return refuse(error, IBS_FAILURE, "out of memory");
        // refused splits the failures in two: true blames the identity given, false the
        // computation, which the caller may find working another time.
        if (!extract_user_key(authority->key, identity, made->key, why, refused))
            return refuse(error, refused ? IBS_INVALID_ARGUMENT : IBS_FAILURE, why);
        *key = made.release();
        return IBS_OK;
    });
}

// Three steps in a fixed order: decode, check the key against its identity, then flag g. A file
// can be well formed and still hold a g that does not fit; that one is refused as IBS_MALFORMED,
// while a check that could not be carried out is IBS_FAILURE. Since both returns happen inside
// decode, read_secret drops the key and the caller never sees one that failed.
ibs_status ibs_user_key_read(const uint8_t *file, size_t file_size, const uint8_t *passphrase,
                             size_t passphrase_size, ibs_user_key **key, ibs_error *error)
{
    return read_secret(file, file_size, passphrase, passphrase_size, key, error,
                       [](const Bytes &text, const PassphraseSource &source, ibs_user_key &read,
                          std::string &why, bool &wrong_passphrase) {
                           bool refused = false;
                           if (!decode_user_key_file(text, source, read.key, why, wrong_passphrase))
                               return IBS_MALFORMED;
                           // The check that a signer makes once, as ibs sign does after reading a
                           // key.
                           if (!check_user_key(read.key, why, refused))
                               return refused ? IBS_MALFORMED : IBS_FAILURE;
                           // Tells OpenSSL that g is secret, so that the BIGNUM routines which
                           // heed the flag take their constant-time path. The flag belongs to the
                           // BIGNUM in memory and is not in the file, so each read has to set it
                           // again.
                           BN_set_flags(read.key.g.get(), BN_FLG_CONSTTIME);
                           return IBS_OK;
                       });
}

ibs_status ibs_user_key_write(const ibs_user_key *key, const uint8_t *passphrase,
                              size_t passphrase_size, ibs_buffer *file, ibs_error *error)
{
    return write_secret(
        key, passphrase, passphrase_size, file, error,
        [](const ibs_user_key &written, const Bytes *with, Bytes &text, std::string &why) {
            // with is null when no passphrase was given, and the user key is then written in the
            // clear.
            return encode_user_key_file(written.key, with, text, why);
        });
}

}  // extern "C"
