// Every call given what it must refuse: a null pointer for each input and output, an identity
// or namespace that breaks the rules, an empty passphrase, a file of another kind. Each must
// give its status, leave its outputs NULL or empty, and fill the reason (or take error NULL).

#include "tests/library/library_support.h"
#include "tests/support/row_name.h"

#include "library/formats/keys.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <ostream>

namespace {

using namespace library_test;

// What a call leaves in its outputs, which the row's call sets to something else first.
struct Left {
    // Starts true, so a row with no output to inspect passes the check without touching it. A row
    // that does inspect an output overwrites it with what it found after the call.
    bool emptied = true;
};

// One row of the table. The test runs call twice, once with an error to fill and once with a null
// one, so a call has to build its own inputs afresh and may not depend on being first.
struct BadCall {
    const char *name;
    // The same status is required of both runs, so whether an error is passed may not change the
    // answer.
    ibs_status expected;
    // Makes the call with error, and says in left whether its outputs were emptied.
    std::function<ibs_status(ibs_error *error, Left &left)> call;
};

// googletest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of BadCall. Without it a failing row would be shown as raw bytes instead of by
// its name.
void PrintTo(const BadCall &row, std::ostream *os)
{
    *os << row.name;
}

// A non-null value for an output that the call must set to NULL; never dereferenced.
template <class T> T *stale()
{
    // Static, so the address stays good after the return. Only the address matters, and the value
    // is not read.
    static int placeholder = 0;
    // The cast gives a pointer of the wanted type to something that is not a T. It must not be
    // freed or handed to the library as an object; it serves only to differ from null.
    return reinterpret_cast<T *>(&placeholder);
}

// The counterpart of stale for buffers. Both members start away from their empty values, so a call
// that resets just one of them is noticed. The byte is not from the heap, so this buffer must not
// go to ibs_buffer_free.
ibs_buffer stale_buffer()
{
    // Static because the returned buffer points at it after this function has ended.
    static std::uint8_t placeholder = 0;
    return {&placeholder, 1};
}

// Each reader's call, with its output checked to be NULL afterwards.
template <class T, class Read> ibs_status read_into(Left &left, Read read)
{
    // Starting from null would prove nothing, since a call that never wrote its output would look
    // the same as one that cleared it.
    T *out = stale<T>();
    // The row's lambda gets the address of the local pointer and supplies the other arguments
    // itself, so this helper serves readers with quite different parameters.
    const ibs_status status = read(&out);
    // A call that returns early without writing leaves the placeholder's address here, which gives
    // false and fails the row.
    left.emptied = out == nullptr;
    return status;
}

// Does for an ibs_buffer output what read_into does for an object pointer: preset it, make the
// call, then record whether it was cleared and pass the status on.
template <class Write> ibs_status write_into(Left &left, Write write)
{
    ibs_buffer out = stale_buffer();
    const ibs_status status = write(&out);
    // Both members count: a buffer left as {nullptr, 1} is not empty by this test, nor is one with
    // its data kept and its size 0.
    left.emptied = out.data == nullptr && out.size == 0;
    return status;
}

// The file is loaded on the first call and kept for the whole run, so the data() pointers that
// rows pass on stay good. Rows use it both as proper input, as when only the output is missing,
// and as the wrong kind of file for the other readers.
const File &public_file()
{
    static const File file = known_file("authority.pub");
    return file;
}
// Kept in a static for the same reason as public_file. It is the right kind for the
// ibs_authority_read rows and the wrong kind for the public and user key readers.
const File &authority_file()
{
    static const File file = known_file("authority.key");
    return file;
}
// The right kind for the ibs_user_key_read rows that break some other argument, and the wrong kind
// for ibs_authority_read.
const File &user_file()
{
    static const File file = known_file("user.key");
    return file;
}
// The good signature in the verify rows, where another argument is at fault, and the wrong kind of
// file for the key readers.
const File &signature_file()
{
    static const File file = known_file("fox.txt.sig");
    return file;
}

// The known user key with another identity in it: a key of the profile's form whose g is not
// that identity's.
const File &other_identity_user_file()
{
    // Built once by the lambda. The identity is changed between decoding and encoding, not in the
    // file's text, so the result is a file that the encoder itself wrote and a reader cannot turn
    // it away for a damaged form.
    static const File file = [] {
        UserKey key;
        // The known user key is expected to need no passphrase. Were one asked for, this source
        // would give a status other than success and leave the passphrase unset, and the check on
        // the decoding would be there to report it.
        const PassphraseSource none = [](Bytes & /*passphrase*/) {
            return Status{IBS_PASSPHRASE_NEEDED, "no passphrase here"};
        };
        const std::string text = known::read("user.key");
        // EXPECT rather than ASSERT, because a googletest ASSERT returns without a value and
        // cannot stand in a lambda that returns a File. A failure is reported in whichever test
        // first asks for this file.
        EXPECT_TRUE(done(decode_user_key_file(Bytes(text.begin(), text.end()), none, key)));
        // Only the name changes. The rest of the key stays as it was decoded for the former
        // identity, and that mismatch is what the reader must find.
        key.identity = "mallory";
        Bytes out;
        // The row that reads this file passes no passphrase and expects IBS_MALFORMED, so the file
        // has to be one that can be read without a passphrase.
        EXPECT_TRUE(done(encode_user_key_file(key, nullptr, out)));
        return File(out.begin(), out.end());
    }();
    return file;
}

// A non-null pointer to a single byte. Rows pair it with size 0 or SIZE_MAX, never with its true
// size, and one row borrows it as the address of a file of no bytes.
const std::uint8_t passphrase[] = {'p'};
// Stands in where a digest must be present but another argument is refused, so its contents decide
// nothing in the rows that use it.
const std::array<std::uint8_t, 64> digest{};
// 44 bytes: 43 of text and the line end. The row verify_without_message passes the same 44 with a
// null pointer.
const std::string fox = "The quick brown fox jumps over the lazy dog\n";

// A borrowed pointer: known_keys() keeps the object, so rows must not free it. Rows call this
// inside their lambdas, so the keys are asked for when a test runs and not while the table is
// being built.
const ibs_authority *authority()
{
    return known_keys().authority.get();
}
// Borrowed from known_keys() like authority(), and not to be freed by a row.
const ibs_public *pub()
{
    return known_keys().pub.get();
}
// Borrowed from known_keys() as well. Its const type suits the calls here, which only read the
// key.
const ibs_user_key *user()
{
    return known_keys().user.get();
}

// Signs with a good key and an empty message, given as null with size 0, so the namespace is the
// one argument a row varies. Contrast sign_without_message, where the null comes with size 1.
ibs_status sign_in(const char *ns, std::size_t ns_size, ibs_error *error, Left &left)
{
    return write_into(left, [&](ibs_buffer *out) {
        return ibs_sign(user(), ns, ns_size, nullptr, 0, out, error);
    });
}

// Takes no Left, because ibs_verify has no output besides the error: its verdict is the status.
// The signature is a parameter so that a row can pass a file of another kind.
ibs_status verify_as(const char *id, std::size_t id_size, const char *ns, std::size_t ns_size,
                     const File &sig, ibs_error *error)
{
    // The library takes bytes and the message is a string of char, hence the cast. The authority
    // and message are good ones, which leaves the identity, namespace and signature for the rows
    // to spoil.
    return ibs_verify(pub(), id, id_size, ns, ns_size,
                      reinterpret_cast<const std::uint8_t *>(fox.data()), fox.size(), sig.data(),
                      sig.size(), error);
}

// verify_digests of one signature, every verdict and error checked to be the status's.
ibs_status verify_batch(const ibs_public *authority, const char *id, std::size_t id_size,
                        const std::uint8_t (*digests)[64], const std::uint8_t *const *files,
                        const std::size_t *sizes, ibs_status *verdicts, ibs_error *error,
                        Left &left)
{
    // The count is fixed at 1, so each array a row passes needs just one element, and error, when
    // given, is an array of one.
    const ibs_status status = ibs_verify_digests(authority, id, id_size, "file", 4, 1, digests,
                                                 files, sizes, verdicts, error);
    // Rows preset their verdict to IBS_OK. A verdict the call did not write therefore differs from
    // the refusal's status and gives false. With no verdict array there is nothing to compare, and
    // the row rests on its status and reason.
    left.emptied = verdicts == nullptr || verdicts[0] == status;
    return status;
}

// A copy at namespace scope. The pointer and size below are taken from it, so it must be declared
// before them, as objects in one file are initialized in order, and must not be changed
// afterwards.
const std::string id_text = identity;
const char *const id = id_text.c_str();
// Sizes are passed apart from the text, without the terminating NUL, which is what lets rows claim
// sizes that do not match the text.
const std::size_t id_size = id_text.size();
const char ns[] = "file";
// The length of "file" without its terminator; sizeof(ns) would give 5.
const std::size_t ns_size = 4;

// A row keeps its other arguments usable, so that the refusal can be put down to the one it is
// named after. The lambdas capture nothing and reach the data through the functions and constants
// above. A row that leaves Left unnamed checks only the status and the reason. In rows that check
// an output, the library must clear it even when an earlier argument is already refused.
const BadCall
    bad_calls
        [] =
            {
                {"setup_without_output", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) { return ibs_setup(nullptr, error); }},

                {"authority_read_without_file", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // The null comes with a size of 10, so it cannot pass for an empty file. A
                     // file of no bytes is a different case with a different status, in
                     // authority_read_of_empty_bytes.
                     return read_into<ibs_authority>(left, [&](ibs_authority **out) {
                         return ibs_authority_read(nullptr, 10, nullptr, 0, out, error);
                     });
                 }},
                {"authority_read_without_output", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     // The file is good and the output is the only thing missing. With no output
                     // to look at, Left stays unused.
                     return ibs_authority_read(authority_file().data(), authority_file().size(),
                                               nullptr, 0, nullptr, error);
                 }},
                {"authority_read_with_empty_passphrase", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // A non-null passphrase of size 0 is not the same as none. Null with size 0
                     // means no passphrase and lets the file be examined, as the rows expecting
                     // IBS_MALFORMED show; an empty one is refused as an argument.
                     return read_into<ibs_authority>(left, [&](ibs_authority **out) {
                         return ibs_authority_read(authority_file().data(), authority_file().size(),
                                                   passphrase, 0, out, error);
                     });
                 }},
                {"authority_read_of_a_public_key", IBS_MALFORMED,
                 [](ibs_error *error, Left &left) {
                     // The arguments themselves are in order here, so the refusal is about the
                     // contents: IBS_MALFORMED, not IBS_INVALID_ARGUMENT.
                     return read_into<ibs_authority>(left, [&](ibs_authority **out) {
                         return ibs_authority_read(public_file().data(), public_file().size(),
                                                   nullptr, 0, out, error);
                     });
                 }},
                {"authority_read_of_a_user_key", IBS_MALFORMED,
                 [](ibs_error *error, Left &left) {
                     // Both are secret key files, yet the one may not be taken for the other.
                     return read_into<ibs_authority>(left, [&](ibs_authority **out) {
                         return ibs_authority_read(user_file().data(), user_file().size(), nullptr,
                                                   0, out, error);
                     });
                 }},
                {"authority_read_of_empty_bytes", IBS_MALFORMED,
                 [](ibs_error *error, Left &left) {
                     // The passphrase array is used here only as a non-null address for a file of
                     // 0 bytes. The pointer passes as an argument, and the empty contents are then
                     // malformed.
                     return read_into<ibs_authority>(left, [&](ibs_authority **out) {
                         return ibs_authority_read(passphrase, 0, nullptr, 0, out, error);
                     });
                 }},
                {"authority_write_without_authority", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // The null comes first in the argument list and the output is still expected
                     // to be cleared, so a caller can look at the buffer whatever the reason for
                     // the refusal.
                     return write_into(left, [&](ibs_buffer *out) {
                         return ibs_authority_write(nullptr, nullptr, 0, out, error);
                     });
                 }},
                {"authority_write_without_output", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     return ibs_authority_write(authority(), nullptr, 0, nullptr, error);
                 }},
                {"authority_write_with_empty_passphrase", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // Writing follows the same rule as reading: an empty passphrase is an error,
                     // not a request for a file without one. Otherwise a caller who meant to
                     // protect the key would get an unprotected file and no warning.
                     return write_into(left, [&](ibs_buffer *out) {
                         return ibs_authority_write(authority(), passphrase, 0, out, error);
                     });
                 }},
                {"authority_public_without_authority", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // Clearing the output cannot wait until the authority has been looked at,
                     // since here there is none.
                     return read_into<ibs_public>(left, [&](ibs_public **out) {
                         return ibs_authority_public(nullptr, out, error);
                     });
                 }},
                {"authority_public_without_output", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     return ibs_authority_public(authority(), nullptr, error);
                 }},

                {"public_read_without_file", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     return read_into<ibs_public>(left, [&](ibs_public **out) {
                         return ibs_public_read(nullptr, 1, out, error);
                     });
                 }},
                {"public_read_without_output", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     return ibs_public_read(public_file().data(), public_file().size(), nullptr,
                                            error);
                 }},
                {"public_read_of_a_signature", IBS_MALFORMED,
                 [](ibs_error *error, Left &left) {
                     // The file is well formed but of another kind, so this shows that the reader
                     // looks at the kind and not just at the form.
                     return read_into<ibs_public>(left, [&](ibs_public **out) {
                         return ibs_public_read(signature_file().data(), signature_file().size(),
                                                out, error);
                     });
                 }},
                {"public_read_of_an_authority_key", IBS_MALFORMED,
                 [](ibs_error *error, Left &left) {
                     // A public key can be had from an authority through ibs_authority_public, but
                     // the public reader does not do that by itself: it refuses the secret file.
                     return read_into<ibs_public>(left, [&](ibs_public **out) {
                         return ibs_public_read(authority_file().data(), authority_file().size(),
                                                out, error);
                     });
                 }},
                {"public_write_without_key", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // The output starts as a buffer of one byte and must end as {nullptr, 0}.
                     return write_into(left, [&](ibs_buffer *out) {
                         return ibs_public_write(nullptr, out, error);
                     });
                 }},
                {"public_write_without_output", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) { return ibs_public_write(pub(), nullptr, error); }},

                {"extract_without_authority", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     return read_into<ibs_user_key>(left, [&](ibs_user_key **out) {
                         return ibs_extract(nullptr, id, id_size, out, error);
                     });
                 }},
                {"extract_without_identity", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // Size 3 with a null pointer, so the refusal is for the pointer. The empty
                     // identity has its own row, with a good pointer and size 0.
                     return read_into<ibs_user_key>(left, [&](ibs_user_key **out) {
                         return ibs_extract(authority(), nullptr, 3, out, error);
                     });
                 }},
                {"extract_without_output", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     return ibs_extract(authority(), id, id_size, nullptr, error);
                 }},
                {"extract_of_an_empty_identity", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // The pointer is good and only the size is 0, so a null check alone would let
                     // this through.
                     return read_into<ibs_user_key>(left, [&](ibs_user_key **out) {
                         return ibs_extract(authority(), id, 0, out, error);
                     });
                 }},
                // Sizes that no object has: refused for their size, before anything is copied.
                {"extract_of_an_identity_of_absurd_size", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // The size claims far more than the short text behind id. Checks that read
                     // the text, such as those for UTF-8 or line ends, must come after the check
                     // on size, or they would run off its end.
                     return read_into<ibs_user_key>(left, [&](ibs_user_key **out) {
                         return ibs_extract(authority(), id, SIZE_MAX, out, error);
                     });
                 }},
                {"extract_of_an_identity_with_a_line_end", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // 11 bytes: "zoe", the line end and "mallory". The size covers the whole
                     // text, so the line end lies inside the identity.
                     return read_into<ibs_user_key>(left, [&](ibs_user_key **out) {
                         return ibs_extract(authority(), "zoe\nmallory", 11, out, error);
                     });
                 }},
                {"extract_of_an_identity_that_is_not_utf8", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // The byte 0xC3 opens a two-byte UTF-8 sequence, and the text ends there, at
                     // 3 bytes. A check must notice the missing second byte without reading past
                     // the size.
                     return read_into<ibs_user_key>(left, [&](ibs_user_key **out) {
                         return ibs_extract(authority(), "zo\xc3", 3, out, error);
                     });
                 }},
                {"extract_of_an_identity_with_a_nul", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // Five bytes: z, o, e, NUL, x. The escape ends at the x, which is no octal
                     // digit. A library that measured the text by its terminator would see a plain
                     // "zoe" and accept it.
                     return read_into<ibs_user_key>(left, [&](ibs_user_key **out) {
                         return ibs_extract(authority(), "zoe\0x", 5, out, error);
                     });
                 }},
                {"extract_of_an_identity_with_spaces_around", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // Six bytes, with a space at each end. The identity is refused and not
                     // trimmed, so no key is made for a name other than the one given.
                     return read_into<ibs_user_key>(left, [&](ibs_user_key **out) {
                         return ibs_extract(authority(), " dave ", 6, out, error);
                     });
                 }},

                {"extract_begin_without_authority", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     // This call writes into an array of IBS_MODULUS_BYTES that the caller owns,
                     // not through a pointer it sets, so read_into and write_into do not fit. The
                     // array starts as zeros, so this row has nothing to tell about clearing.
                     std::array<std::uint8_t, IBS_MODULUS_BYTES> out{};
                     return ibs_extract_begin(nullptr, id, id_size, out.data(), error);
                 }},
                {"extract_begin_without_output", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     return ibs_extract_begin(pub(), id, id_size, nullptr, error);
                 }},
                {"extract_begin_of_an_identity_of_absurd_size", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     std::array<std::uint8_t, IBS_MODULUS_BYTES> out{};
                     // Filled with ones first, so that zeros found afterwards can only have been
                     // written by the call.
                     out.fill(1);
                     const ibs_status status =
                         ibs_extract_begin(pub(), id, SIZE_MAX, out.data(), error);
                     // Every byte must be zero. A caller who ignored the status would then hold a
                     // blank value and not leftovers from before.
                     left.emptied = std::all_of(out.begin(), out.end(),
                                                [](std::uint8_t byte) { return byte == 0; });
                     return status;
                 }},
                {"extract_begin_of_an_identity_with_a_line_end", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     // The first step of a split extraction applies the same rule to the identity
                     // as ibs_extract does, with the same text.
                     std::array<std::uint8_t, IBS_MODULUS_BYTES> out{};
                     return ibs_extract_begin(pub(), "zoe\nmallory", 11, out.data(), error);
                 }},
                {"extract_finish_without_root", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // The root has no size parameter, so a null pointer is the one way for it to
                     // be absent.
                     return read_into<ibs_user_key>(left, [&](ibs_user_key **out) {
                         return ibs_extract_finish(pub(), id, id_size, nullptr, out, error);
                     });
                 }},
                {"extract_finish_without_authority", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // The root is a readable array of the full length, which leaves the missing
                     // authority as the argument to refuse.
                     const std::array<std::uint8_t, IBS_MODULUS_BYTES> root{};
                     return read_into<ibs_user_key>(left, [&](ibs_user_key **out) {
                         return ibs_extract_finish(nullptr, id, id_size, root.data(), out, error);
                     });
                 }},
                {"extract_finish_of_an_identity_with_spaces_around", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // The last step checks the identity again and does not rely on
                     // ibs_extract_begin having done so, since the two are separate calls and may
                     // be given different text.
                     const std::array<std::uint8_t, IBS_MODULUS_BYTES> root{};
                     return read_into<ibs_user_key>(left, [&](ibs_user_key **out) {
                         return ibs_extract_finish(pub(), " dave ", 6, root.data(), out, error);
                     });
                 }},
                {"user_key_public_without_key", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     return read_into<ibs_public>(left, [&](ibs_public **out) {
                         return ibs_user_key_public(nullptr, out, error);
                     });
                 }},
                {"user_key_public_without_output", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     return ibs_user_key_public(user(), nullptr, error);
                 }},

                {"identity_check_without_text", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) { return ibs_identity_check(nullptr, 3, error); }},
                {"identity_check_of_an_empty_identity", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) { return ibs_identity_check(nullptr, 0, error); }},
                {"identity_check_of_an_identity_with_a_line_end", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     // The text that extraction refuses must be refused here too, or a caller who
                     // checks an identity first would be told that it will do.
                     return ibs_identity_check("zoe\nmallory", 11, error);
                 }},
                {"identity_check_of_an_identity_ending_in_a_space", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) { return ibs_identity_check("dave ", 5, error); }},
                {"namespace_check_of_an_empty_namespace", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) { return ibs_namespace_check(ns, 0, error); }},
                {"namespace_check_of_a_space", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) { return ibs_namespace_check("my file", 7, error); }},

                {"user_key_read_without_file", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     return read_into<ibs_user_key>(left, [&](ibs_user_key **out) {
                         return ibs_user_key_read(nullptr, 1, nullptr, 0, out, error);
                     });
                 }},
                {"user_key_read_without_output", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     return ibs_user_key_read(user_file().data(), user_file().size(), nullptr, 0,
                                              nullptr, error);
                 }},
                {"user_key_read_with_empty_passphrase", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // The known key is readable without a passphrase, and an empty one is still
                     // refused: the argument is judged whether or not the file has use for it.
                     return read_into<ibs_user_key>(left, [&](ibs_user_key **out) {
                         return ibs_user_key_read(user_file().data(), user_file().size(),
                                                  passphrase, 0, out, error);
                     });
                 }},
                {"user_key_read_with_a_passphrase_of_absurd_size", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // Only one byte stands behind the pointer, so the size must be refused before
                     // the passphrase is copied or read.
                     return read_into<ibs_user_key>(left, [&](ibs_user_key **out) {
                         return ibs_user_key_read(user_file().data(), user_file().size(),
                                                  passphrase, SIZE_MAX, out, error);
                     });
                 }},
                {"user_key_read_of_a_public_key", IBS_MALFORMED,
                 [](ibs_error *error, Left &left) {
                     return read_into<ibs_user_key>(left, [&](ibs_user_key **out) {
                         return ibs_user_key_read(public_file().data(), public_file().size(),
                                                  nullptr, 0, out, error);
                     });
                 }},
                {"user_key_read_of_an_authority_key", IBS_MALFORMED,
                 [](ibs_error *error, Left &left) {
                     // An authority key is not accepted in place of a user key, even though user
                     // keys can be extracted from it.
                     return read_into<ibs_user_key>(left, [&](ibs_user_key **out) {
                         return ibs_user_key_read(authority_file().data(), authority_file().size(),
                                                  nullptr, 0, out, error);
                     });
                 }},
                {"user_key_read_of_a_signature", IBS_MALFORMED,
                 [](ibs_error *error, Left &left) {
                     return read_into<ibs_user_key>(left, [&](ibs_user_key **out) {
                         return ibs_user_key_read(signature_file().data(), signature_file().size(),
                                                  nullptr, 0, out, error);
                     });
                 }},
                {"user_key_read_of_a_key_that_is_not_its_identitys", IBS_MALFORMED,
                 [](ibs_error *error, Left &left) {
                     return read_into<ibs_user_key>(left, [&](ibs_user_key **out) {
                         // A reference to the static file, so its data stays in place during the
                         // call. The file has the right kind and form; to refuse it, the reader
                         // must compare the key with the identity it names.
                         const File &file = other_identity_user_file();
                         return ibs_user_key_read(file.data(), file.size(), nullptr, 0, out, error);
                     });
                 }},
                {"user_key_write_without_key", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     return write_into(left, [&](ibs_buffer *out) {
                         return ibs_user_key_write(nullptr, nullptr, 0, out, error);
                     });
                 }},
                {"user_key_write_without_output", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     return ibs_user_key_write(user(), nullptr, 0, nullptr, error);
                 }},
                {"user_key_write_with_empty_passphrase", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // The key is good, so the refusal comes from the passphrase of size 0, as it
                     // does when an authority is written.
                     return write_into(left, [&](ibs_buffer *out) {
                         return ibs_user_key_write(user(), passphrase, 0, out, error);
                     });
                 }},

                {"user_key_write_with_a_passphrase_of_absurd_size", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // The write counterpart of the absurd size on reading: the refusal must come
                     // before the one real byte is overrun, and the buffer must still be emptied.
                     return write_into(left, [&](ibs_buffer *out) {
                         return ibs_user_key_write(user(), passphrase, SIZE_MAX, out, error);
                     });
                 }},

                {"file_check_without_file", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // Preset to a real kind, so that finding IBS_KIND_UNKNOWN afterwards shows
                     // that the call set it.
                     ibs_kind kind = IBS_KIND_SIGNATURE;
                     const ibs_status status = ibs_file_check(nullptr, 1, &kind, error);
                     left.emptied = kind == IBS_KIND_UNKNOWN;
                     return status;
                 }},
                {"file_check_without_output", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     return ibs_file_check(public_file().data(), public_file().size(), nullptr,
                                           error);
                 }},
                {"file_check_of_another_label", IBS_MALFORMED,
                 [](ibs_error *error, Left &left) {
                     // The block has matching BEGIN and END lines and a valid base64 body, so what
                     // sets it apart from a file of the library is its label.
                     const File file =
                         file_of("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
                     ibs_kind kind = IBS_KIND_SIGNATURE;
                     const ibs_status status =
                         ibs_file_check(file.data(), file.size(), &kind, error);
                     // A refusal over the contents resets the kind just as a refused argument
                     // does, so a caller never sees the preset kind kept.
                     left.emptied = kind == IBS_KIND_UNKNOWN;
                     return status;
                 }},

                {"signature_read_without_file", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     return read_into<ibs_signature>(left, [&](ibs_signature **out) {
                         return ibs_signature_read(nullptr, 1, out, error);
                     });
                 }},
                {"signature_read_without_output", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     return ibs_signature_read(signature_file().data(), signature_file().size(),
                                               nullptr, error);
                 }},
                {"signature_read_of_a_public_key", IBS_MALFORMED,
                 [](ibs_error *error, Left &left) {
                     // A public key file has the right outer form but the wrong kind, so the
                     // reader must not hand out a signature object for it.
                     return read_into<ibs_signature>(left, [&](ibs_signature **out) {
                         return ibs_signature_read(public_file().data(), public_file().size(), out,
                                                   error);
                     });
                 }},

                {"sign_without_key", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     return write_into(left, [&](ibs_buffer *out) {
                         return ibs_sign(nullptr, ns, ns_size, nullptr, 0, out, error);
                     });
                 }},
                {"sign_without_namespace", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) { return sign_in(nullptr, 4, error, left); }},
                {"sign_without_message", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // Null with size 1 claims a byte that is not there. Null with size 0 is how
                     // other rows pass an empty message, so the size is what makes this one wrong.
                     return write_into(left, [&](ibs_buffer *out) {
                         return ibs_sign(user(), ns, ns_size, nullptr, 1, out, error);
                     });
                 }},
                {"sign_without_output", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     return ibs_sign(user(), ns, ns_size, nullptr, 0, nullptr, error);
                 }},
                {"sign_in_an_empty_namespace", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) { return sign_in(ns, 0, error, left); }},
                {"sign_in_a_namespace_with_a_space", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) { return sign_in("my file", 7, error, left); }},
                {"sign_in_a_namespace_of_65_bytes", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // The letters are plain lower-case ones, as in "file", so the length is the
                     // only thing to refuse. The string is a local that lives until sign_in has
                     // returned.
                     const std::string long_ns(65, 'n');
                     return sign_in(long_ns.data(), long_ns.size(), error, left);
                 }},
                {"sign_of_a_message_of_absurd_size", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // The true message has 44 bytes. Hashing by the claimed size would read far
                     // beyond it, so the size must be refused before the message is touched.
                     return write_into(left, [&](ibs_buffer *out) {
                         return ibs_sign(user(), ns, ns_size,
                                         reinterpret_cast<const std::uint8_t *>(fox.data()),
                                         SIZE_MAX, out, error);
                     });
                 }},
                {"sign_digest_without_digest", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // A digest is passed with no size, its length being fixed, so null is the
                     // only bad value the call itself can detect.
                     return write_into(left, [&](ibs_buffer *out) {
                         return ibs_sign_digest(user(), ns, ns_size, nullptr, out, error);
                     });
                 }},
                {"sign_digest_without_key", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     return write_into(left, [&](ibs_buffer *out) {
                         return ibs_sign_digest(nullptr, ns, ns_size, digest.data(), out, error);
                     });
                 }},
                {"sign_digest_in_a_namespace_with_a_control", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // Five bytes with a tab in the middle. The digest and key are good, so the
                     // namespace rule is seen to hold for digests as it does for whole messages.
                     return write_into(left, [&](ibs_buffer *out) {
                         return ibs_sign_digest(user(), "fi\tle", 5, digest.data(), out, error);
                     });
                 }},

                {"verify_without_authority", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     // The message is null with size 0 and the signature is a good file, which
                     // leaves the missing authority to be refused.
                     return ibs_verify(nullptr, id, id_size, ns, ns_size, nullptr, 0,
                                       signature_file().data(), signature_file().size(), error);
                 }},
                {"verify_without_identity", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     // The signature is a real one. A missing identity must come back as a wrong
                     // argument and not as a bad signature, which would say something about the
                     // signature.
                     return verify_as(nullptr, 3, ns, ns_size, signature_file(), error);
                 }},
                {"verify_without_namespace", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     return verify_as(id, id_size, nullptr, 4, signature_file(), error);
                 }},
                {"verify_without_message", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     // Same size as the fox message but no pointer, so the call differs from a
                     // proper one in that argument alone.
                     return ibs_verify(pub(), id, id_size, ns, ns_size, nullptr, 44,
                                       signature_file().data(), signature_file().size(), error);
                 }},
                {"verify_without_signature", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     // The signature is null with size 10 while the message is an empty one, so
                     // the two nulls are told apart by their sizes.
                     return ibs_verify(pub(), id, id_size, ns, ns_size, nullptr, 0, nullptr, 10,
                                       error);
                 }},
                {"verify_for_an_identity_with_a_byte_order_mark", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     // Three invisible bytes, EF BB BF, before an otherwise good identity. It
                     // would look the same on screen yet be another name, so it is refused
                     // outright and not reported as a bad signature.
                     const std::string marked = "\xef\xbb\xbf" + identity;  // U+FEFF
                     return verify_as(marked.data(), marked.size(), ns, ns_size, signature_file(),
                                      error);
                 }},
                {"verify_for_an_identity_with_a_bidirectional_mark", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     // E2 80 AE is the UTF-8 form of the right-to-left override, which changes how
                     // the text around it is displayed. The bytes are valid UTF-8, so an encoding
                     // check alone would accept them.
                     const std::string marked = "zoe\xe2\x80\xae";  // U+202E
                     return verify_as(marked.data(), marked.size(), ns, ns_size, signature_file(),
                                      error);
                 }},
                {"verify_in_a_namespace_that_is_not_ascii", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     // Five bytes: "fil" and the two-byte UTF-8 form of an accented e. The
                     // encoding is valid, so the refusal comes from the namespace being limited to
                     // ASCII.
                     return verify_as(id, id_size, "fil\xc3\xa9", 5, signature_file(), error);
                 }},
                {"verify_of_a_public_key_as_signature", IBS_MALFORMED,
                 [](ibs_error *error, Left &) {
                     // A file that is no signature gives IBS_MALFORMED. IBS_BAD_SIGNATURE would
                     // wrongly suggest that a signature was read and did not match.
                     return verify_as(id, id_size, ns, ns_size, public_file(), error);
                 }},
                {"verify_of_a_message_of_absurd_size", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     // Verifying must refuse the size before hashing, as signing does, because
                     // only 44 bytes are there to read.
                     return ibs_verify(pub(), id, id_size, ns, ns_size,
                                       reinterpret_cast<const std::uint8_t *>(fox.data()), SIZE_MAX,
                                       signature_file().data(), signature_file().size(), error);
                 }},
                {"verify_digest_without_digest", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     return ibs_verify_digest(pub(), id, id_size, ns, ns_size, nullptr,
                                              signature_file().data(), signature_file().size(),
                                              error);
                 }},
                {"verify_digest_without_signature", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &) {
                     // The signature is null with size 0 here, and still counts as a missing
                     // argument and not as an empty, malformed file.
                     return ibs_verify_digest(pub(), id, id_size, ns, ns_size, digest.data(),
                                              nullptr, 0, error);
                 }},

                {"verify_digests_without_authority", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     const std::uint8_t digests[1][64] = {};
                     const std::uint8_t *files[] = {signature_file().data()};
                     const std::size_t sizes[] = {signature_file().size()};
                     // Preset to IBS_OK, the most harmful value to leave behind: a caller reading
                     // only the verdicts would take the signature as good. verify_batch checks
                     // that it was replaced by the refusal.
                     ibs_status verdicts[] = {IBS_OK};
                     return verify_batch(nullptr, id, id_size, digests, files, sizes, verdicts,
                                         error, left);
                 }},
                {"verify_digests_without_digests", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     const std::uint8_t *files[] = {signature_file().data()};
                     const std::size_t sizes[] = {signature_file().size()};
                     ibs_status verdicts[] = {IBS_OK};
                     // The whole array of digests is missing, not one entry of it, and the verdict
                     // must carry the refusal all the same.
                     return verify_batch(pub(), id, id_size, nullptr, files, sizes, verdicts, error,
                                         left);
                 }},
                {"verify_digests_with_a_null_signature", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     const std::uint8_t digests[1][64] = {};
                     // The array is there but its one entry is null, so the call has to look at
                     // the entries and not only at the array pointers.
                     const std::uint8_t *files[] = {nullptr};
                     const std::size_t sizes[] = {0};
                     ibs_status verdicts[] = {IBS_OK};
                     return verify_batch(pub(), id, id_size, digests, files, sizes, verdicts, error,
                                         left);
                 }},
                {"verify_digests_without_sizes", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     const std::uint8_t digests[1][64] = {};
                     const std::uint8_t *files[] = {signature_file().data()};
                     ibs_status verdicts[] = {IBS_OK};
                     // Without sizes the call cannot know how far a signature reaches, so it must
                     // refuse before reading the file behind the good pointer.
                     return verify_batch(pub(), id, id_size, digests, files, nullptr, verdicts,
                                         error, left);
                 }},
                {"verify_digests_without_verdicts", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     const std::uint8_t digests[1][64] = {};
                     const std::uint8_t *files[] = {signature_file().data()};
                     const std::size_t sizes[] = {signature_file().size()};
                     // With nowhere to put a verdict, the refusal can be told only through the
                     // status and the error.
                     return verify_batch(pub(), id, id_size, digests, files, sizes, nullptr, error,
                                         left);
                 }},
                {"verify_digests_for_an_identity_too_long", IBS_INVALID_ARGUMENT,
                 [](ibs_error *error, Left &left) {
                     // 1025 plain letters, so only the length is at fault. An identity is shared
                     // by the whole batch, and its refusal must therefore show in the verdict of
                     // the signature as well as in the status.
                     const std::string long_id(1025, 'z');
                     const std::uint8_t digests[1][64] = {};
                     const std::uint8_t *files[] = {signature_file().data()};
                     const std::size_t sizes[] = {signature_file().size()};
                     ibs_status verdicts[] = {IBS_OK};
                     return verify_batch(pub(), long_id.data(), long_id.size(), digests, files,
                                         sizes, verdicts, error, left);
                 }},
};

// Holds no state of its own. What the rows share are the known keys and files, which are loaded
// once and only read.
class BadArguments : public testing::TestWithParam<BadCall> {};

TEST_P(BadArguments, AreRefusedWithAReasonAndNothingMade)
{
    const BadCall &row = GetParam();
    // Does not start as a blank error, so that is_reason afterwards judges what the call wrote and
    // not a tidy initial value.
    ibs_error error = unterminated_error();
    Left left;
    // The row's lambda fills left during this call, so left may be looked at only afterwards.
    EXPECT_EQ(row.call(&error, left), row.expected);
    EXPECT_TRUE(left.emptied) << "an output was not emptied";
    EXPECT_TRUE(is_reason(error));

    // No error to fill: the same status all the same.
    Left without;
    // A fresh Left is used, so the result of the first run cannot stand in for this one. A library
    // that wrote its reason without checking the pointer would crash here.
    EXPECT_EQ(row.call(nullptr, without), row.expected);
    EXPECT_TRUE(without.emptied);
}

// ValuesIn makes one test of each row, and RowName supplies the last part of its name. googletest
// needs such names to be unique and made of letters, digits and underscores, which the row names
// keep to.
INSTANTIATE_TEST_SUITE_P(Calls, BadArguments, testing::ValuesIn(bad_calls), RowName());

// A count of signatures that is refused at once: one that no array could hold, whose arrays
// are never touched, and any count with no array to give verdicts in, which is not walked
// through (a walk of this one would take years).
TEST(VerifyDigests, RefusesAHugeCountAtOnce)
{
    // Preset to a value that a refusal would replace, so the check below can tell whether the call
    // wrote a verdict.
    ibs_status verdict = IBS_OK;
    ibs_error error = unterminated_error();
    // 64-byte digests in this number would overflow size_t, so the count is impossible whatever
    // the pointers are. Only one verdict and one error exist behind the pointers given.
    EXPECT_EQ(ibs_verify_digests(pub(), id, id_size, ns, ns_size, SIZE_MAX, nullptr, nullptr,
                                 nullptr, &verdict, &error),
              IBS_INVALID_ARGUMENT);
    // The opposite of the table's rows, where the count is 1 and the verdict takes the status.
    // With a count that cannot be true, the arrays cannot be trusted to have that length, so
    // neither the verdict nor the error is written.
    EXPECT_EQ(verdict, IBS_OK);
    EXPECT_FALSE(is_reason(error));
    // Digests in this number would take about half the range of size_t, so the product does not
    // overflow and that check alone does not stop the call. With a 64-bit size_t the count is
    // about 1.4 * 10^17; at a billion steps a second, walking it would take over four years.
    EXPECT_EQ(ibs_verify_digests(pub(), id, id_size, ns, ns_size, SIZE_MAX / 128, nullptr, nullptr,
                                 nullptr, nullptr, nullptr),
              IBS_INVALID_ARGUMENT);
}

// The calls that cannot fail, given NULL: an answer that says there is nothing.
TEST(NullObjects, GiveNothing)
{
    using Fingerprint32 = std::array<std::uint8_t, 32>;
    // What a fingerprint must be when there is no object to take it from.
    const Fingerprint32 zero{};
    Fingerprint32 fingerprint{};
    // Any value but 0 will do: it shows that the call wrote the size and did not merely leave it.
    std::size_t size = 7;
    // Refilled before each of the three calls, because the call before has left zeros, which would
    // hide one that wrote nothing.
    fingerprint.fill(0xaa);
    ibs_public_fingerprint(nullptr, fingerprint.data());
    EXPECT_EQ(fingerprint, zero);
    fingerprint.fill(0xaa);
    ibs_user_key_authority(nullptr, fingerprint.data());
    EXPECT_EQ(fingerprint, zero);
    fingerprint.fill(0xaa);
    ibs_signature_authority(nullptr, fingerprint.data());
    EXPECT_EQ(fingerprint, zero);
    // With no object and no output there is no result to compare; the call must simply return.
    ibs_public_fingerprint(nullptr, nullptr);
    // The null return and the size must agree, so that a caller who uses only the size sees an
    // empty text. The size is set back to 7 before each of the next two calls.
    EXPECT_EQ(ibs_user_key_identity(nullptr, &size), nullptr);
    EXPECT_EQ(size, 0U);
    size = 7;
    EXPECT_EQ(ibs_signature_identity(nullptr, &size), nullptr);
    EXPECT_EQ(size, 0U);
    size = 7;
    EXPECT_EQ(ibs_signature_namespace(nullptr, &size), nullptr);
    EXPECT_EQ(size, 0U);
    // The size of 10 has no bytes behind it, so the pointer must be checked before the file is
    // examined. This call has no status to return, and the unknown kind is its answer.
    EXPECT_EQ(ibs_file_kind(nullptr, 10), IBS_KIND_UNKNOWN);
    // As with free(), NULL is accepted, so cleanup code may release each pointer without first
    // asking whether it was set, including outputs that a refused call set to NULL.
    ibs_authority_free(nullptr);
    ibs_public_free(nullptr);
    ibs_user_key_free(nullptr);
    ibs_signature_free(nullptr);
    ibs_buffer_free(nullptr);
    // The same state in which a refused write leaves its buffer, so a caller may free the buffer
    // whether or not the write succeeded.
    ibs_buffer empty{nullptr, 0};
    ibs_buffer_free(&empty);
}

// Callers may show these texts or compare them, so the exact wording is fixed here. A status added
// to the library needs a row of its own, as the loop covers only what is listed.
TEST(StatusText, NamesEveryStatusAndAnyOtherValue)
{
    const std::pair<ibs_status, const char *> texts[] = {
        {IBS_OK, "good"},
        {IBS_BAD_SIGNATURE, "bad signature"},
        {IBS_MALFORMED, "malformed"},
        {IBS_INVALID_ARGUMENT, "invalid argument"},
        {IBS_PASSPHRASE_NEEDED, "passphrase needed"},
        {IBS_WRONG_PASSPHRASE, "wrong passphrase"},
        {IBS_FAILURE, "failure"},
    };
    for (const auto &[status, text] : texts)
        EXPECT_STREQ(ibs_status_text(status), text);
    // Values on both sides of the named ones, above and below, must give a text too and not a null
    // pointer or a read outside a table.
    EXPECT_STREQ(ibs_status_text(static_cast<ibs_status>(7)), "unknown status");
    EXPECT_STREQ(ibs_status_text(static_cast<ibs_status>(-1)), "unknown status");
    // Tied to the library's version, so this line has to change along with it.
    EXPECT_STREQ(ibs_version(), "1.1.0");
}

}  // namespace
