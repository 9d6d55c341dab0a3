#ifndef IBS_COMMAND_RELEASE_H
#define IBS_COMMAND_RELEASE_H

// A release signed as a whole: sign --manifest lists every file beneath the manifest's
// folder with its SHA-512 and signs that list once; verify --manifest checks the list's
// signature, each listed file, and that nothing else is there.

#include "programs/files/agent.h"
#include "programs/files/error.h"
#include "programs/files/folder.h"
#include "programs/ibs/common.h"
#include "programs/ibs/many.h"

#include <string>
#include <vector>

// One entry beneath a release's folder, as the walk found it: opened again relative to the
// folder that holds it (open_walked), never by a name that a swapped folder could redirect.
struct ReleaseEntry {
    std::string path;  // relative to the folder, its parts joined by /
    EntryKind kind;
    WalkEntry walked;
};

// Every entry beneath folder (folders included), sorted by the bytes of their paths, but the
// manifest named manifest_name in folder itself, its .sig and the temporary files of the two.
// Links are not followed; it is walk_folder's walk, as -r's. A release that cannot be walked
// whole cannot be signed or checked: IBS_FAILURE, with its reason, when a folder cannot be
// listed, and then unlisted is that folder's path (relative, "" for folder itself). The one
// place where a release is walked.
ibs_status list_release(const std::string &folder, const std::string &manifest_name,
                        std::vector<ReleaseEntry> &entries, std::string &unlisted,
                        ibs_error &error);

// With --manifest (which takes no INPUT, as the rows say) no -r nor a single INPUT's option,
// and --json for verify alone; --skip-links is for --manifest. The usage failure, or none.
Failure release_usage(const Options &options, const ManyOptions &many);

// The key that signs: the agent's, when it holds the key of key_file's bytes, or else read
// from the file (its passphrase asked if need be), or none when needed is false.
struct SigningKey {
    UserKeyPtr key;
    AgentSigning agent;
    bool by_agent = false;
    PublicPtr own_public;
    std::string identity;
    Fingerprint authority{};
};
Failure read_signing_key(const std::string &key_file, const ReadPassphrase &passphrase, bool needed,
                         SigningKey &signing);

// sign --manifest, its options read as run_sign reads them.
Failure sign_release(const Options &options, const ManyOptions &many, const std::string &ns,
                     const ReadPassphrase &passphrase);

// verify --manifest, with the authority read and pinned.
Failure verify_release(const Options &options, const ManyOptions &many, const ibs_public *authority,
                       const std::string &id, const std::string &ns);

#endif
