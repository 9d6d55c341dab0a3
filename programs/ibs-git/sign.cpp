// Signing: git hands over the payload on standard input and the user key's file as KEY,
// and takes the signature from standard output and SIG_CREATED from the status lines.

#include "programs/ibs-git/git.h"

#include "core/owned.h"
#include "core/text.h"
#include "programs/files/agent.h"
#include "programs/files/console.h"
#include "programs/files/descriptor.h"
#include "programs/files/input.h"
#include "programs/files/passphrase.h"
#include "programs/files/secrecy.h"

#include <ibs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using UserKeyPtr = Owned<ibs_user_key, ibs_user_key_free>;
using BufferBytes = Owned<ibs_buffer, ibs_buffer_free>;

// git passes user.signingkey as it was written, and runs us in the worktree. A KEY that holds
// a / or begins with ~/ is a key file's path (~/ is the shell's to expand, and ours), never a
// relative one: that would name a file of the repository being signed. Any other KEY is an
// identity, whose key the agent holds: path is left empty.
Failure key_path(const std::string &key, std::string &path)
{
    path.clear();
    if (key.rfind("~/", 0) == 0) {
        const char *home = std::getenv("HOME");
        if (home == nullptr || *home == '\0')
            return file_failure(key, "HOME is not set, so ~/ means nothing");
        path = std::string(home) + key.substr(1);
        return {};
    }
    if (key.find('/') == std::string::npos)
        return {};
    if (key.front() != '/')
        return file_failure(key, "a relative path, which would name a file of the repository: "
                                 "give it from / or ~/");
    path = key;
    return {};
}

// The user key, with the passphrase asked on the terminal when it is encrypted, as ibs asks
// it.
ibs_status read_key(const std::string &key, const std::string &path, ibs_user_key **read,
                    ibs_error &error)
{
    Bytes text;
    ibs_status status = read_small_file(path, text, error);
    if (status != IBS_OK)
        return status;
    static const std::uint8_t nothing = 0;
    const std::uint8_t *file = text.empty() ? &nothing : text.data();
    status = ibs_user_key_read(file, text.size(), nullptr, 0, read, &error);
    if (status != IBS_PASSPHRASE_NEEDED)
        return status;
    if (!have_terminal())
        return refuse(error, status,
                      "it is encrypted, and there is no terminal to ask for its passphrase");
    Bytes typed;
    status = ask_passphrase("Passphrase for " + shown_name(key) + ": ", PassphraseUse::open_file,
                            typed, error);
    if (status != IBS_OK)
        return status;
    return ibs_user_key_read(file, text.size(), typed.data(), typed.size(), read, &error);
}

// The key that signs: read from its file, or held by the agent.
struct SigningKey {
    UserKeyPtr key;
    bool by_agent = false;
    AgentSigning agent;
    std::string identity;
    std::uint8_t authority[IBS_FINGERPRINT_BYTES]{};
};

// Whether the agent that IBS_AGENT_SOCK names holds the key: the identity given as KEY, or
// the key of the file's bytes at path. Anything else (no agent, an agent gone, a key not held)
// leaves the key to be read as with no agent.
bool agent_holds(const std::string &given, const std::string &path, SigningKey &signing)
{
    if (!agent_holds(path, given, signing.agent))
        return false;
    ibs_public_fingerprint(signing.agent.authority.get(), signing.authority);
    signing.identity = signing.agent.key.identity;
    signing.by_agent = true;
    return true;
}

// The key signs only as the payload's own signer.
Failure same_signer(const std::string &id, const Payload &payload)
{
    if (payload.role.empty() || id == payload.email)
        return {};
    return failure_of(Exit::failed, "",
                      "the key is " + id + "'s, and the payload's " + payload.role + " is "
                          + escape_text(payload.email) + ": not signed");
}

ibs_status sign_payload(const SigningKey &signing, const Payload &payload, std::string &signature,
                        ibs_error &error)
{
    const std::string ns = git_namespace;
    if (signing.by_agent) {
        Bytes file;
        if (agent_sign(signing.agent.socket, signing.agent.selector, signing.agent.key, ns,
                       payload.m.data(), file, error)
            != IBS_OK)
            return IBS_FAILURE;
        return git_armour(file, signature, error);
    }
    ibs_buffer file{};
    // cppcheck-suppress unreadVariable ; it owns the buffer's bytes until the call returns
    const BufferBytes owner(&file);
    const ibs_status status =
        ibs_sign_digest(signing.key.get(), ns.data(), ns.size(), payload.m.data(), &file, &error);
    if (status != IBS_OK)
        return status;
    return git_armour(Bytes(file.data, file.data + file.size), signature, error);
}

}  // namespace

Failure git_sign(const GitRequest &request)
{
    // Before any secret is read or made.
    ibs_error undumped{};
    if (keep_out_of_core_dumps(undumped) != IBS_OK)
        return failure_of(Exit::failed, "", undumped.reason);
    std::string path;
    if (Failure failure = key_path(request.key, path))
        return failure;
    SigningKey signing;
    ibs_error error{};
    if (!agent_holds(request.key, path, signing)) {
        if (path.empty())
            return file_failure(request.key,
                                "no agent holds this identity's key (IBS_AGENT_SOCK; a key "
                                "file is named from / or ~/)");
        ibs_user_key *read = nullptr;
        const ibs_status status = read_key(request.key, path, &read, error);
        signing.key.reset(read);
        if (status != IBS_OK)
            return file_failure(request.key, error);
        std::size_t id_size = 0;
        const char *id = ibs_user_key_identity(read, &id_size);
        signing.identity.assign(id, id_size);
        ibs_user_key_authority(read, signing.authority);
    }
    Payload payload;
    if (read_payload(STDIN_FILENO, payload, error) != IBS_OK)
        return failure_of(Exit::failed, "", error.reason);
    if (Failure failure = same_signer(signing.identity, payload))
        return failure;
    std::string signature;
    if (sign_payload(signing, payload, signature, error) != IBS_OK)
        return failure_of(Exit::failed, "", std::string("cannot sign: ") + error.reason);
    // The whole signature at once, and only then the status line that says it was made.
    if (!write_all(STDOUT_FILENO, reinterpret_cast<const unsigned char *>(signature.data()),
                   signature.size()))
        return failure_of(Exit::failed, "",
                          system_reason("cannot write the signature to standard output", errno));
    const std::string created = "[GNUPG:] BEGIN_SIGNING\n[GNUPG:] SIG_CREATED D 0 0 00 "
                                + std::to_string(static_cast<long long>(std::time(nullptr))) + " "
                                + to_hex(signing.authority, sizeof signing.authority) + "\n";
    return write_status(request.status_fd, created);
}
