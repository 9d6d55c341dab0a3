// Verifying: git hands over the payload on standard input and the signature as SIGFILE,
// and reads the verdict from the status lines (GOODSIG, BADSIG or ERRSIG) and the
// person's line from standard error.

#include "programs/ibs-git/git.h"

#include "core/owned.h"
#include "core/text.h"
#include "programs/files/console.h"
#include "programs/files/input.h"
#include "programs/files/spawn.h"

#include <ibs.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using PublicPtr = Owned<ibs_public, ibs_public_free>;
using SignaturePtr = Owned<ibs_signature, ibs_signature_free>;

const std::uint8_t *data_of(const Bytes &bytes)
{
    static const std::uint8_t nothing = 0;
    return bytes.empty() ? &nothing : bytes.data();
}

// The signature that git handed over, as the library's file, with its authority's
// fingerprint and its identity (checked by the reader: it can be printed as it is).
ibs_status read_signature(const std::string &name, Bytes &file, std::string &authority,
                          std::string &id, ibs_error &error)
{
    Bytes git_file;
    ibs_status status = read_small_file(name, git_file, error);
    if (status == IBS_OK)
        status = library_armour(git_file, file, error);
    if (status != IBS_OK)
        return status;
    ibs_signature *read = nullptr;
    status = ibs_signature_read(data_of(file), file.size(), &read, &error);
    const SignaturePtr signature(read);
    if (status != IBS_OK)
        return status;
    std::uint8_t fingerprint[IBS_FINGERPRINT_BYTES];
    ibs_signature_authority(signature.get(), fingerprint);
    authority = to_hex(fingerprint, sizeof fingerprint);
    std::size_t id_size = 0;
    const char *id_bytes = ibs_signature_identity(signature.get(), &id_size);
    id.assign(id_bytes, id_size);
    return IBS_OK;
}

// The configured authority whose fingerprint is the signature's. IBS_OK and the key;
// IBS_MALFORMED when none is (error says why, naming the files that could not be read);
// IBS_FAILURE when git's configuration could not be read.
ibs_status find_authority(const std::string &fingerprint, ibs_public **found, ibs_error &error)
{
    std::vector<std::string> files;
    const ibs_status listed = configured_authorities(files, error);
    if (listed != IBS_OK)
        return listed;
    if (files.empty())
        return refuse(error, IBS_MALFORMED,
                      "no authority is trusted: git config --global --add ibs.authority FILE.pub");
    std::string unread;
    for (const std::string &name : files) {
        Bytes text;
        ibs_error why{};
        ibs_public *read = nullptr;
        // A FIFO planted where a trusted key should be would hang every verification.
        if (read_small_file(name, text, why, FileKinds::regular) != IBS_OK
            || ibs_public_read(data_of(text), text.size(), &read, &why) != IBS_OK) {
            unread += "; " + shown_name(name) + ": " + why.reason;
            continue;
        }
        PublicPtr key(read);
        std::uint8_t mine[IBS_FINGERPRINT_BYTES];
        ibs_public_fingerprint(key.get(), mine);
        if (to_hex(mine, sizeof mine) == fingerprint) {
            *found = key.release();
            return IBS_OK;
        }
    }
    return refuse(error, IBS_MALFORMED,
                  "the signature's authority " + fingerprint + " is not among ibs.authority's"
                      + unread);
}

// The verdict on the status descriptor, then how the call ends: a verdict that cannot be
// written is the failure instead.
Failure say(int fd, const std::string &status, Failure ending)
{
    if (Failure unwritten = write_status(fd, status))
        return unwritten;
    return ending;
}

// The person's line of a verdict, and its exit status.
Failure verdict(Exit status, const std::string &line)
{
    return failure_of(status, "", line);
}

// ERRSIG keeps gpg's fields after the key (algorithms, class, time and the reason: 4 an
// unknown kind, 9 no key): git reads the key up to the next space, across the line end if
// there is none.
const char unknown_kind[] = "[GNUPG:] ERRSIG 0 0 0 00 0 4\n";

// A signature that is not the profile's is another X.509 signer's, gpgsm's: so that
// gpg.x509.program may be ibs-git for every repository, gpgsm becomes this process, with
// git's words, and its standard input, SIGFILE and status descriptor all still unread and
// unwritten. Without gpgsm, git gets ERRSIG and the reason why it is not the profile's.
Failure hand_to_gpgsm(const GitRequest &request, const std::string &why)
{
    std::vector<std::string> argv{"gpgsm"};
    argv.insert(argv.end(), request.words.begin(), request.words.end());
    bool missing = false;
    ibs_error error{};
    (void)become_program(argv, missing, error);
    if (Failure failure = write_status(request.status_fd, "[GNUPG:] NEWSIG\n"))
        return failure;
    return say(request.status_fd, unknown_kind,
               failure_of(Exit::failed, "not an ibs signature",
                          missing ? why : why + "; " + error.reason));
}

}  // namespace

Failure git_verify(const GitRequest &request)
{
    const int fd = request.status_fd;
    Bytes file;
    std::string fingerprint;
    std::string id;
    ibs_error error{};
    // git's SIGFILE is a temporary file, whose name tells the person nothing unless it could
    // not be read.
    const ibs_status read = read_signature(request.signature, file, fingerprint, id, error);
    if (read == IBS_MALFORMED)
        return hand_to_gpgsm(request, error.reason);
    if (Failure failure = write_status(fd, "[GNUPG:] NEWSIG\n"))
        return failure;
    if (read != IBS_OK)
        return say(fd, unknown_kind, file_failure(request.signature, error));
    const std::string unusable = "[GNUPG:] ERRSIG " + fingerprint + " 0 0 00 0 9\n";
    Payload payload;
    if (read_payload(STDIN_FILENO, payload, error) != IBS_OK)
        return say(fd, unusable, verdict(Exit::failed, error.reason));
    ibs_public *found = nullptr;
    const ibs_status status = find_authority(fingerprint, &found, error);
    const PublicPtr authority(found);
    if (status != IBS_OK)
        return say(fd, unusable, verdict(Exit::failed, error.reason));

    const std::string bad = "[GNUPG:] BADSIG " + fingerprint + " " + id + "\n";
    if (!payload.role.empty() && payload.email != id)
        return say(fd, bad,
                   verdict(Exit::bad, "bad signature: made by " + id + ", and the payload's "
                                          + payload.role + " is " + escape_text(payload.email)));
    const std::string ns = git_namespace;
    const ibs_status checked =
        ibs_verify_digest(authority.get(), id.data(), id.size(), ns.data(), ns.size(),
                          payload.m.data(), data_of(file), file.size(), &error);
    if (checked == IBS_BAD_SIGNATURE)
        return say(fd, bad, verdict(Exit::bad, std::string("bad signature: ") + error.reason));
    if (checked != IBS_OK)
        return say(fd, unusable, verdict(Exit::failed, error.reason));
    // A good signature's line is git's to show too: a line that ends the call with done.
    return say(
        fd,
        "[GNUPG:] GOODSIG " + fingerprint + " " + id + "\n[GNUPG:] VALIDSIG " + fingerprint
            + " 0 0 0 0 0 0 0 00 " + fingerprint + "\n[GNUPG:] TRUST_FULLY 0 ibs\n",
        verdict(Exit::done, "Good signature from " + id + " (authority " + fingerprint + ")"));
}
