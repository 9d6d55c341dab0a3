/*
 * Makes the user key of one identity from the authority's secret key and writes it to a file.
 * Options, names, the output path and the passphrase plan are settled first, so a bad call ends
 * before the authority key is opened. Then the key is decoded, the new passphrase obtained, and
 * the user key extracted, encoded and written. Every failure returns 2.
 */
#include "command/commands.h"

#include "command/common.h"
#include "files/input.h"
#include "files/output.h"
#include "formats/keys.h"
#include "profile/operations.h"

#include <string>
#include <vector>

// The first list holds options that take a value, the second plain flags. A new option that names
// a file also belongs in run_extract's file_options and, if it is read, in the inputs given to
// output_allowed.
const CommandLine extract_line = {
    "extract",
    "Usage: ibs extract --authority PREFIX.key (--id ID | --id-file FILE) --out FILE\n"
    "                   [--passphrase-file FILE] [--new-passphrase-file FILE | --no-passphrase]\n"
    "                   [--force]\n"
    "Makes the user key of the identity ID with the authority's secret key.\n"
    "\n"
    "  --authority PREFIX.key        the authority's secret key\n"
    "  --id ID                       the identity, such as 'alice@example.org 2027'\n"
    "  --id-file FILE                the identity as FILE's bytes, less one line end\n"
    "  --out FILE                    the user key to write\n"
    "  --passphrase-file FILE        the authority key's passphrase, if it is encrypted\n"
    "  --new-passphrase-file FILE    encrypt the user key with FILE's first line\n"
    "  --no-passphrase               write the user key in the clear\n"
    "  --force                       replace an existing FILE (never an authority key)\n"
    "Passphrases not given in files are asked on the terminal.\n",
    {"--authority", "--id", "--id-file", "--out", "--passphrase-file", "--new-passphrase-file"},
    {"--no-passphrase", "--force"},
    0,
    0,
};

int run_extract(const Options &options)
{
    const std::vector<std::string> file_options = {"--authority", "--id-file", "--out",
                                                   "--passphrase-file", "--new-passphrase-file"};
    if (!options.has("--authority") || !options.has("--out")) {
        usage_error(extract_line, "needs --authority PREFIX.key and --out FILE");
        return failed;
    }
    const std::string authority_file = options.value("--authority");
    const std::string out = options.value("--out");
    if (out == "-") {
        usage_error(extract_line, "writes the user key to a file: --out takes a FILE, not -");
        return failed;
    }
    std::string id;
    ReadPassphrase passphrase;
    NewPassphrase plan;
    // The checks stop at the first failure, so a refused output path ends the command before any
    // passphrase is planned or read. --out is left out of the inputs here, since it would
    // otherwise match itself and be refused.
    if (!check_names(options, file_options) || !read_identity(extract_line, options, id)
        || !output_allowed(
            out,
            identify_inputs(option_inputs(options, {"--authority", "--id-file", "--passphrase-file",
                                                    "--new-passphrase-file"})),
            options.flag("--force"))
        || !plan_new_passphrase(extract_line, options, out, plan)
        || !prepare_passphrase(options, passphrase))
        return failed;

    Bytes text;
    AuthorityKey authority;
    std::string why;
    // Whichever step fails sets why, and the error line names the authority file.
    if (!read_small_file(authority_file, text, why)
        || !decode_authority_key_file(text, passphrase_for(authority_file, passphrase), authority,
                                      why)) {
        report(authority_file, why);
        return failed;
    }
    const Bytes *new_pass = nullptr;
    UserKey user;
    Bytes user_text;
    // Asked only once the authority key has decoded, so a wrong passphrase for that key fails
    // before a new one is typed.
    if (!new_passphrase(plan, out, new_pass))
        return failed;
    // Nothing is written unless extraction and encoding both succeed.
    if (!extract_user_key(authority, id, user, why)
        || !encode_user_key_file(user, new_pass, user_text, why)
        || !put_file(out, user_text, Secrecy::secret_file, options.flag("--force"), why)) {
        report(out, why);
        return failed;
    }
    return done;
}
