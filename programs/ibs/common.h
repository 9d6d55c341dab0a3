#ifndef IBS_COMMAND_COMMON_H
#define IBS_COMMAND_COMMON_H

// What several of ibs's commands share: their failures, the library's objects, the
// identity, namespace and passphrases that options give, and the overwrite rule. The
// scheme itself is the library's: a command reads and writes files, asks for passphrases
// and reports, and hands everything else to ibs.h's calls.

#include "core/bytes.h"
#include "core/owned.h"
#include "programs/files/error.h"
#include "programs/files/input.h"
#include "programs/ibs/option_handles.h"

#include <ibs.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A: an authority's fingerprint, as ibs.h's calls write it.
using Fingerprint = std::array<unsigned char, IBS_FINGERPRINT_BYTES>;

// The library's objects, each given back by its own call, which clears its secrets.
using AuthorityPtr = Owned<ibs_authority, ibs_authority_free>;
using PublicPtr = Owned<ibs_public, ibs_public_free>;
using UserKeyPtr = Owned<ibs_user_key, ibs_user_key_free>;
using SignaturePtr = Owned<ibs_signature, ibs_signature_free>;
// Gives back the bytes of a buffer that the library filled, cleared (not the buffer
// itself, which is a local).
using BufferBytes = Owned<ibs_buffer, ibs_buffer_free>;

// Runs call, a library call that writes a file into the buffer it is given, and takes that
// file's bytes into text; the library's copy is given back, cleared, on every path.
template <class Call> ibs_status written(Bytes &text, Call &&call)
{
    ibs_buffer file{};
    // cppcheck-suppress unreadVariable ; it owns the buffer's bytes until the call returns
    const BufferBytes bytes(&file);
    const ibs_status status = call(&file);
    if (status == IBS_OK)
        text.assign(file.data, file.data + file.size);
    return status;
}

// A file's bytes as the library's readers take them: a pointer that is never null, also
// for an empty file, which they then refuse for what it is.
inline const std::uint8_t *file_data(const Bytes &text)
{
    static const std::uint8_t nothing = 0;
    return text.empty() ? &nothing : text.data();
}

// A passphrase as the library takes it: none (nullptr), or its bytes.
inline const std::uint8_t *bytes_of(const Bytes *passphrase)
{
    return passphrase == nullptr ? nullptr : passphrase->data();
}
inline std::size_t size_of(const Bytes *passphrase)
{
    return passphrase == nullptr ? 0 : passphrase->size();
}

// The program's name, which begins each of its error lines.
constexpr const char *ibs_program = "ibs";

// "ibs: COMMAND: WHY (see ibs COMMAND --help)".
Failure usage_failure(const CommandLine &line, const std::string &why);

// Writes a command's output to standard output; the failure "-: cannot write to standard
// output" when it cannot.
Failure write_out(const std::string &text);

// Every name that the command line gives must be UTF-8 text: a failure for each one that is
// not.
Failure check_name(const std::string &name);
Failure check_names(const Options &options, const std::vector<Valued> &file_options);

// The identity from --id or --id-file (exactly one of them, as the command's line says),
// checked by the identity rules.
Failure read_identity(const Options &options, std::string &id);

// --fingerprint's value in lowercase, as setup prints it, into hex; false when it is not 64
// hexadecimal digits.
bool read_fingerprint(const std::string &given, std::string &hex);

// The authority's public key in file, or the failure that names the file (and what it is
// instead, if it is another of ibs's files).
Failure read_public_file(const std::string &file, PublicPtr &key);

// The namespace from --namespace, or otherwise ("file", or "release" for a manifest).
Failure read_namespace(const Options &options, std::string &ns,
                       const char *otherwise = IBS_DEFAULT_NAMESPACE);

// The passphrase of an encrypted file that the command reads: --passphrase-file's, read
// before the file, or else asked on the terminal when the file turns out to be encrypted.
struct ReadPassphrase {
    bool from_file = false;
    Bytes given;
};

Failure prepare_passphrase(const Options &options, ReadPassphrase &passphrase);

// When a reader refused a file that is positively another of ibs's kinds, error's reason
// becomes what the file is and what the command needs instead ("this is the authority's
// secret key; verify needs its public key (ca.pub)"), its status kept; otherwise error is
// left as the reader filled it. wanted is the kind that the reader reads.
void name_other_kind(const Bytes &text, ibs_kind wanted, const std::string &file, ibs_error &error);

// The kind of file that each secret reader reads.
inline ibs_kind kind_read(const ibs_authority * /*object*/)
{
    return IBS_KIND_AUTHORITY;
}
inline ibs_kind kind_read(const ibs_user_key * /*object*/)
{
    return IBS_KIND_USER_KEY;
}

// A reader of a secret file of the library's: ibs_authority_read or ibs_user_key_read.
template <class Object>
using SecretReader = ibs_status (*)(const std::uint8_t *file, std::size_t file_size,
                                    const std::uint8_t *passphrase, std::size_t passphrase_size,
                                    Object **object, ibs_error *error);

// The passphrase of file, which turned out to be encrypted, asked on the terminal:
// IBS_PASSPHRASE_NEEDED when there is no terminal, or ask_passphrase's status when nothing
// usable was typed, with the reason in error.
ibs_status ask_file_passphrase(const std::string &file, Bytes &passphrase, ibs_error &error);

// Reads the secret file named file with the passphrase given or, when the file turns out to
// be encrypted and none was given, one asked on the terminal. IBS_OK and the object, or the
// status with its reason in error: read_small_file's where the file itself cannot be read,
// ask_file_passphrase's where no passphrase could be asked, or else the reader's.
template <class Object>
ibs_status read_secret_file(SecretReader<Object> reader, const std::string &file,
                            const ReadPassphrase &passphrase, Object **object, ibs_error &error)
{
    Bytes text;
    ibs_status status = read_small_file(file, text, error);
    if (status != IBS_OK)
        return status;
    const auto read = [&](const Bytes *with) {
        return reader(file_data(text), text.size(), bytes_of(with), size_of(with), object, &error);
    };
    const auto told = [&](ibs_status refused) {
        if (refused != IBS_OK)
            name_other_kind(text, kind_read(static_cast<const Object *>(nullptr)), file, error);
        return refused;
    };
    if (passphrase.from_file)
        return told(read(&passphrase.given));
    status = read(nullptr);
    if (status != IBS_PASSPHRASE_NEEDED)
        return told(status);
    Bytes typed;
    status = ask_file_passphrase(file, typed, error);
    return status == IBS_OK ? told(read(&typed)) : status;
}

// How a new secret file is written: in the clear (--no-passphrase), or encrypted with
// --new-passphrase-file's passphrase or one typed twice on the terminal.
struct NewPassphrase {
    enum class Source { none, file, terminal } source = Source::terminal;
    Bytes passphrase;
};

// Decides before any work is done, so that a call that cannot get a passphrase refuses at
// once; the file is read here too.
Failure plan_new_passphrase(const Options &options, const std::string &out, NewPassphrase &plan);

// The new passphrase, asked on the terminal if that is its source; nullptr for a file in
// the clear.
Failure new_passphrase(NewPassphrase &plan, const std::string &out, const Bytes *&passphrase);

// Whether an output may be written: not one of the command's inputs, and not an existing
// file unless --force, which replaces only a file that it reads as own, the command's kind
// of output (IBS_KIND_SIGNATURE for sign, IBS_KIND_USER_KEY for extract). The failure is
// out's.
Failure output_allowed(const std::string &out, const InputFiles &inputs, bool force, ibs_kind own);

// output_allowed's checks but the kind's: out is not an input, nor an existing file unless
// force, when replacing is set and what out holds is the caller's to judge.
Failure output_placeable(const std::string &out, const InputFiles &inputs, bool force,
                         bool &replacing);

// The inputs that a command reads besides its INPUTs, for output_allowed.
std::vector<std::string> option_inputs(const Options &options,
                                       const std::vector<Valued> &file_options);

#endif
