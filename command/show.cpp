/*
 * Prints a short description of one file. describe_file fills a FileSummary from the file's bytes,
 * and run_show turns that into text, one line for the kind and one for each further field present.
 * The text is gathered first and written in one call, so a file that cannot be read or described
 * prints no partial answer.
 */
#include "command/commands.h"

#include "command/common.h"
#include "files/input.h"
#include "formats/summary.h"
#include "profile/profile.h"

#include <string>

const CommandLine show_line = {
    "show",
    "Says what a file of ibs holds: its kind, its authority's fingerprint, its identity and\n"
    "its namespace; never a secret value, and an encrypted key is not decrypted.\n",
    {},
    nullptr,
    1,
    1,
};

namespace {

const char *kind_name(FileKind kind)
{
    switch (kind) {
    case FileKind::authority_public_key:
        return "authority public key";
    case FileKind::authority_private_key:
        return "authority private key";
    case FileKind::user_key:
        return "user key";
    case FileKind::encrypted_private_key:
        return "encrypted private key (an authority's or a user's)";
    case FileKind::signature:
        // Leaves the switch for the return below it, which gives a string for any other value as
        // well.
        break;
    }
    return "signature";
}

}  // namespace

int run_show(const Options &options)
{
    // front() needs at least one input, so the inputs must have been counted before this runs.
    const std::string &file = options.inputs.front();
    Bytes text;
    FileSummary summary;
    std::string why;
    if (!check_name(file))
        return failed;
    if (!read_small_file(file, text, why) || !describe_file(text, summary, why)) {
        report(file, why);
        return failed;
    }
    std::string lines = shown(file) + ": " + kind_name(summary.kind) + "\n";
    if (summary.has_fingerprint)
        lines +=
            "authority: " + to_hex(summary.fingerprint.data(), summary.fingerprint.size()) + "\n";
    if (!summary.identity.empty())
        lines += "identity: " + summary.identity + "\n";
    if (!summary.ns.empty())
        lines += "namespace: " + summary.ns + "\n";
    if (!write_out(lines))
        return failed;
    return done;
}
