// The authority's keys and the user keys: made, read and written.

#include "library/objects.h"

#include "library/formats/keys.h"
#include "library/profile/operations.h"

#include <algorithm>
#include <memory>
#include <utility>

using library::guarded;
using library::no_argument;

namespace {

// A writer's passphrase: none, or a copy that clears itself.
struct NewPassphrase {
    // Empty bytes alone do not mean that no passphrase was given; the flag below does.
    Bytes bytes;
    bool given = false;
    // The pointer leads into this object, so the object must outlive its use. Null tells the
    // encoders to write the file in the clear.
    [[nodiscard]] const Bytes *get() const { return given ? &bytes : nullptr; }
};

// Returns false only for a pointer with size 0, an empty passphrase. A null pointer is no
// passphrase whatever the size says: null with size 7 returns true and leaves given false, while a
// pointer with size 7 copies seven bytes and sets it. The size must have been tested before the
// call, since this copies as many bytes as it is told.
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

// With std::nothrow a failed allocation gives a null pointer and no exception, so each caller
// tests the result before using it. Until release() the unique_ptr owns the object, and an early
// return frees it.
template <class T> std::unique_ptr<T> make_object()
{
    return std::unique_ptr<T>(new (std::nothrow) T);
}

// A public key of its own, Montgomery context and all, that outlives the object it came
// from; a refusal of the library's own key is a failure.
Status give_public_copy(const AuthorityPublicKey &from, ibs_public **out)
{
    auto made = make_object<ibs_public>();
    if (made == nullptr)
        return {IBS_FAILURE, "out of memory"};
    // The copy is rebuilt from the key's encoded form and shares no handle with the original, so
    // either can be freed first.
    if (Status status = told_as(IBS_FAILURE,
                                read_authority_spki(from.spki.data(), from.spki.size(), made->key));
        !status.ok())
        return status;
    *out = made.release();
    return {};
}

// What both secret readers share: the entry's checks, the object made and the passphrase
// offered to the decoder. decode(text, source, object) fills the object, or returns its
// refusal.
template <class Object, class Decode>
ibs_status read_secret(const std::uint8_t *file, std::size_t file_size,
                       const std::uint8_t *passphrase, std::size_t passphrase_size, Object **out,
                       ibs_error *error, Decode &&decode)
{
    return guarded(error, [&]() -> Status {
        // Cleared ahead of the checks, so that a refusal for a null file also leaves the caller
        // with NULL and not an old pointer. The out pointer itself may be null here and is refused
        // just below.
        if (out != nullptr)
            *out = nullptr;
        const library::Passphrase given(passphrase, passphrase_size);
        if (file == nullptr || out == nullptr)
            return {IBS_INVALID_ARGUMENT, no_argument};
        if (given.empty_given())
            return {IBS_INVALID_ARGUMENT, library::empty_passphrase};
        // The size means something only beside a pointer; with a null one it is ignored here.
        if (passphrase != nullptr && library::absurd_size(passphrase_size))
            return {IBS_INVALID_ARGUMENT, library::absurd};
        auto read = make_object<Object>();
        // Captures given by reference, which holds because the decoder runs and returns within
        // this scope. The decoder calls it if it needs the passphrase.
        const PassphraseSource source = [&given](Bytes &bytes) { return given.give(bytes); };
        if (read == nullptr)
            return {IBS_FAILURE, "out of memory"};
        // The decoder fills the object in place. If it refuses, a half-filled object is freed with
        // read and never reaches the caller.
        if (Status status = decode(library::file_text(file, file_size), source, *read);
            !status.ok())
            return status;
        *out = read.release();
        return {};
    });
}

// What both secret writers share: the entry's checks, the passphrase (none, or a copy that
// clears itself) and the file handed out. encode(object, passphrase, text) writes it.
template <class Object, class Encode>
ibs_status write_secret(const Object *object, const std::uint8_t *passphrase,
                        std::size_t passphrase_size, ibs_buffer *file, ibs_error *error,
                        Encode &&encode)
{
    return guarded(error, [&]() -> Status {
        // Emptied before the other argument is tested, so a null object leaves an empty buffer
        // too. What the buffer held is not freed here, as the caller may pass one that was never
        // set.
        if (file != nullptr)
            *file = ibs_buffer{nullptr, 0};
        if (object == nullptr || file == nullptr)
            return {IBS_INVALID_ARGUMENT, no_argument};
        // Declared outside the encoding step because get() hands out a pointer into it, which must
        // stay valid until encode returns.
        NewPassphrase given;
        Bytes text;
        // Comes before new_passphrase, which would otherwise try to copy that many bytes.
        if (passphrase != nullptr && library::absurd_size(passphrase_size))
            return {IBS_INVALID_ARGUMENT, library::absurd};
        if (!new_passphrase(passphrase, passphrase_size, given))
            return {IBS_INVALID_ARGUMENT, library::empty_passphrase};
        // The file is built in the local text first, so a failed encoding leaves the caller's
        // buffer empty.
        if (Status status = encode(*object, given.get(), text); !status.ok())
            return status;
        return library::give_bytes(text, file);
    });
}

}  // namespace

extern "C" {

// Makes a new authority key in place within the object and hands it over only when generation
// succeeds. The caller then owns it and gives it back with ibs_authority_free.
ibs_status ibs_setup(ibs_authority **authority, ibs_error *error)
{
    return guarded(error, [&]() -> Status {
        if (authority == nullptr)
            return {IBS_INVALID_ARGUMENT, no_argument};
        *authority = nullptr;
        auto made = make_object<ibs_authority>();
        if (made == nullptr)
            return {IBS_FAILURE, "out of memory"};
        if (Status status = generate_authority_key(made->key); !status.ok())
            return status;
        *authority = made.release();
        return {};
    });
}

ibs_status ibs_authority_read(const uint8_t *file, size_t file_size, const uint8_t *passphrase,
                              size_t passphrase_size, ibs_authority **authority, ibs_error *error)
{
    // The argument and passphrase checks are in read_secret; only the decoding of this kind of key
    // is supplied here. The lambda needs no captures, as it gets all it uses as parameters.
    return read_secret(file, file_size, passphrase, passphrase_size, authority, error,
                       [](const Bytes &text, const PassphraseSource &source, ibs_authority &read) {
                           return decode_authority_key_file(text, source, read.key);
                       });
}

ibs_status ibs_authority_write(const ibs_authority *authority, const uint8_t *passphrase,
                               size_t passphrase_size, ibs_buffer *file, ibs_error *error)
{
    // Here with is null when no passphrase was given, and it points to the copy that write_secret
    // holds otherwise.
    return write_secret(authority, passphrase, passphrase_size, file, error,
                        [](const ibs_authority &written, const Bytes *with, Bytes &text) {
                            return encode_authority_key_file(written.key, with, text);
                        });
}

// Gives the public half as an object of its own, so the authority key can be freed while the
// public key stays in use.
ibs_status ibs_authority_public(const ibs_authority *authority, ibs_public **public_key,
                                ibs_error *error)
{
    return guarded(error, [&]() -> Status {
        if (public_key != nullptr)
            *public_key = nullptr;
        if (authority == nullptr || public_key == nullptr)
            return {IBS_INVALID_ARGUMENT, no_argument};
        return give_public_copy(authority->key.pub, public_key);
    });
}

// A public key is not encrypted, so this reader takes no passphrase and uses read_object where the
// secret readers use read_secret.
ibs_status ibs_public_read(const uint8_t *file, size_t file_size, ibs_public **public_key,
                           ibs_error *error)
{
    return library::read_object(file, file_size, public_key, error,
                                [](const Bytes &text, ibs_public &read) {
                                    return decode_authority_public_file(text, read.key);
                                });
}

ibs_status ibs_public_write(const ibs_public *public_key, ibs_buffer *file, ibs_error *error)
{
    return guarded(error, [&]() -> Status {
        if (file != nullptr)
            *file = ibs_buffer{nullptr, 0};
        if (public_key == nullptr || file == nullptr)
            return {IBS_INVALID_ARGUMENT, no_argument};
        // The encoder returns the bytes directly and no Status, so the result of the call is that
        // of handing them out.
        return library::give_bytes(encode_authority_public_file(public_key->key), file);
    });
}

ibs_status ibs_extract(const ibs_authority *authority, const char *id, size_t id_size,
                       ibs_user_key **key, ibs_error *error)
{
    return guarded(error, [&]() -> Status {
        if (key != nullptr)
            *key = nullptr;
        if (authority == nullptr || id == nullptr || key == nullptr)
            return {IBS_INVALID_ARGUMENT, no_argument};
        // Its rules first, on the caller's bytes: a size that breaks them is refused before
        // anything is copied.
        if (Status status = check_identity(library::text_of(id, id_size)); !status.ok())
            return status;
        // The check above has bounded id_size to the length an identity may have, so this copy is
        // small.
        const std::string identity(id, id_size);
        auto made = make_object<ibs_user_key>();
        if (made == nullptr)
            return {IBS_FAILURE, "out of memory"};
        if (Status status = extract_user_key(authority->key, identity, made->key); !status.ok())
            return status;
        *key = made.release();
        return {};
    });
}

// The first half of an extraction needs only the public key. It makes no object: the result goes
// into the caller's array, which must have room for 384 bytes.
ibs_status ibs_extract_begin(const ibs_public *authority, const char *id, size_t id_size,
                             uint8_t representative[IBS_MODULUS_BYTES], ibs_error *error)
{
    return guarded(error, [&]() -> Status {
        if (authority == nullptr || id == nullptr || representative == nullptr)
            return {IBS_INVALID_ARGUMENT, no_argument};
        // Zeroed before the identity is judged, so a refused identity leaves zeros and not an
        // earlier representative that might be passed on by mistake. It has to follow the null
        // test, as it writes through the pointer.
        std::fill_n(representative, modulus_bytes, std::uint8_t{0});
        if (Status status = check_identity(library::text_of(id, id_size)); !status.ok())
            return status;
        Status status = extraction_representative(authority->key, library::text_of(id, id_size),
                                                  representative);
        // Clears whatever the computation wrote before it failed, so no partial value is left for
        // the caller to use.
        if (!status.ok())
            std::fill_n(representative, modulus_bytes, std::uint8_t{0});
        return status;
    });
}

ibs_status ibs_extract_finish(const ibs_public *authority, const char *id, size_t id_size,
                              const uint8_t root[IBS_MODULUS_BYTES], ibs_user_key **key,
                              ibs_error *error)
{
    return guarded(error, [&]() -> Status {
        if (key != nullptr)
            *key = nullptr;
        if (authority == nullptr || id == nullptr || root == nullptr || key == nullptr)
            return {IBS_INVALID_ARGUMENT, no_argument};
        if (Status status = check_identity(library::text_of(id, id_size)); !status.ok())
            return status;
        auto made = make_object<ibs_user_key>();
        if (made == nullptr)
            return {IBS_FAILURE, "out of memory"};
        // The root comes from outside, so the key is made only if it passes the check against the
        // public key. On a refusal made is freed and *key stays NULL.
        if (Status status =
                user_key_from_root(authority->key, std::string(id, id_size), root, made->key);
            !status.ok())
            return status;
        *key = made.release();
        return {};
    });
}

ibs_status ibs_user_key_read(const uint8_t *file, size_t file_size, const uint8_t *passphrase,
                             size_t passphrase_size, ibs_user_key **key, ibs_error *error)
{
    // Three steps in order: decode, check the key against its identity, then mark its secret. A
    // return from either of the first two makes read_secret free the object, so a key that reaches
    // the caller has been through all three.
    return read_secret(file, file_size, passphrase, passphrase_size, key, error,
                       [](const Bytes &text, const PassphraseSource &source, ibs_user_key &read) {
                           if (Status status = decode_user_key_file(text, source, read.key);
                               !status.ok())
                               return status;
                           // The check that a signer makes once, as ibs sign does after reading
                           // a key.
                           if (Status status = check_user_key(read.key); !status.ok())
                               return status;
                           // g is the secret of the key. The flag asks OpenSSL for constant-time
                           // code in the operations that heed it, so that their timing tells less
                           // about the value.
                           BN_set_flags(read.key.g.get(), BN_FLG_CONSTTIME);
                           // The type is spelled out because the lambda declares none: its return
                           // type is deduced, and a bare pair of braces would give nothing to
                           // deduce from.
                           return Status{};
                       });
}

ibs_status ibs_user_key_public(const ibs_user_key *key, ibs_public **public_key, ibs_error *error)
{
    return guarded(error, [&]() -> Status {
        if (public_key != nullptr)
            *public_key = nullptr;
        if (key == nullptr || public_key == nullptr)
            return {IBS_INVALID_ARGUMENT, no_argument};
        // Taken from the authority key that the user key carries, so no separate public key file
        // is needed to check this key's own signatures.
        return give_public_copy(key->key.authority, public_key);
    });
}

ibs_status ibs_user_key_write(const ibs_user_key *key, const uint8_t *passphrase,
                              size_t passphrase_size, ibs_buffer *file, ibs_error *error)
{
    // The same path as for an authority key; only the encoder differs.
    return write_secret(key, passphrase, passphrase_size, file, error,
                        [](const ibs_user_key &written, const Bytes *with, Bytes &text) {
                            return encode_user_key_file(written.key, with, text);
                        });
}

}  // extern "C"
