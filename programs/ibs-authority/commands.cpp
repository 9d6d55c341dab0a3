/*
 * Finds the command that the first word names, parses the remaining words by that command's
 * CommandLine, and runs it with the Options that come out. run_serve and run_check share
 * run_loaded, so check goes through the same loading as serve. run_token and run_log read the
 * configuration and open the database themselves, without loading the authority's key or the TLS
 * files. Trouble comes back as a Failure, whose empty value means success, and run_program is
 * given run_words to call.
 */
#include "programs/ibs-authority/commands.h"

#include "core/text.h"
#include "programs/files/console.h"
#include "programs/files/options.h"
#include "programs/files/secrecy.h"
#include "programs/ibs-authority/configuration.h"
#include "programs/ibs-authority/serve.h"
#include "programs/ibs-authority/store.h"
#include "programs/ibs-authority/tokens.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char version_text[] = "ibs-authority 1.0 (interface version 1)\n";

// The numbers differ across the options of all the commands, so a row can be put into any
// CommandLine without two options sharing one.
constexpr Valued config_option{0};
constexpr Valued id_option{1};
constexpr Valued valid_option{2};
constexpr Flag json_option{3};

// Both are in seconds: 30 * 86400 = 2592000 is the limit given to read_duration, and 86400, one
// day, stands when --valid is absent.
constexpr std::int64_t longest_token = std::int64_t{30} * 86400;
constexpr std::int64_t default_token = 86400;

const OptionRow config_row{config_option, "--config", 'c', "FILE", "the configuration (TOML)",
                           Need::required};

const CommandLine serve_line = {
    "serve",
    "Runs the authority's HTTPS server in the foreground until SIGTERM.\n",
    {config_row},
    nullptr,
    0,
    0,
    "INPUT",
    "ibs-authority",
};
const CommandLine check_line = {
    "check",
    "Loads everything that serve would, and prints the authority's A and \"ready\".\n",
    {config_row},
    nullptr,
    0,
    0,
    "INPUT",
    "ibs-authority",
};
const CommandLine token_line = {
    "token",
    "Makes a one-time enrolment token for ID and prints it, once.\n",
    {config_row,
     {id_option, "--id", 'i', "ID", "the identity that the token enrols", Need::required},
     {valid_option, "--valid", 0, "DURATION",
      "how long it may be used: 30m, 24h (the default), 7d; at most 30d"}},
    nullptr,
    0,
    0,
    "INPUT",
    "ibs-authority",
};
const CommandLine log_line = {
    "log",
    "Prints the log of the keys handed out, oldest first.\n",
    {config_row,
     {id_option, "--id", 'i', "ID", "only the keys of ID"},
     {json_option, "--json", 0, "one JSON object a line"}},
    nullptr,
    0,
    0,
    "INPUT",
    "ibs-authority",
};

const char main_help[] =
    "Usage: ibs-authority COMMAND --config FILE [OPTION]...\n"
    "The ibs authority as an HTTPS service: hands each person the user key of their\n"
    "identity once they have proved it, and logs every key it hands out.\n"
    "\n"
    "Commands:\n"
    "  serve   run the server in the foreground\n"
    "  check   load everything that serve would; print A and \"ready\"\n"
    "  token   make a one-time enrolment token for an identity\n"
    "  log     print the issuance log, oldest first\n"
    "\n"
    "ibs-authority COMMAND --help describes a command.\n"
    "Exit status: 0 done, 2 anything else.\n";

// Makes a failed write the command's own failure, so that a token or a log that did not reach
// standard output does not end with status 0.
Failure write_out(const std::string &text)
{
    if (print_out(text))
        return {};
    return failure_of(Exit::failed, "-", "cannot write to standard output");
}

// The reason is escaped because it comes from the database and may hold any bytes; the failure is
// laid to database.url, the setting to look at.
Failure database_failure(const Configuration &config, const std::string &why)
{
    return key_failure(config, "database.url", "cannot use the database: " + escape_text(why));
}

// What serve and check share: everything read and checked, the database migrated.
Failure load_all(const std::string &file, Configuration &config, Authority &authority,
                 TlsFiles &tls)
{
    // An empty Failure tests as false, so each step runs only when the one before it passed. The
    // configuration has to come first, since the other steps take their file names from it.
    if (Failure failure = read_configuration(file, config))
        return failure;
    if (Failure failure = load_tls(config, tls))
        return failure;
    if (Failure failure = load_authority(config, authority))
        return failure;
    if (Failure failure = load_code_key(config, authority))
        return failure;
    // This handle ends with the function. It is opened so that a database that cannot be used is
    // reported before serve starts; serve gets the configuration, not this connection.
    Database database;
    std::string why;
    if (!open_database(config.database, true, database, why))
        return database_failure(config, why);
    return {};
}

// serve, or with checking only what it would load.
Failure run_loaded(const Options &options, bool checking)
{
    Configuration config;
    Authority authority;
    TlsFiles tls;
    if (Failure failure = load_all(options.value(config_option), config, authority, tls))
        return failure;
    // Reached only when everything has loaded, so "ready" is not printed after a failure.
    return checking ? write_out(authority.fingerprint + "\nready\n")
                    : serve(config, authority, tls);
}

Failure run_serve(const Options &options)
{
    return run_loaded(options, false);
}

Failure run_check(const Options &options)
{
    return run_loaded(options, true);
}

Failure run_token(const Options &options)
{
    Configuration config;
    if (Failure failure = read_configuration(options.value(config_option), config))
        return failure;
    const std::string id = options.value(id_option);
    ibs_error error{};
    // The form of the identity is checked before it is matched against the allowed patterns, so a
    // malformed one gets the more exact reason.
    if (ibs_identity_check(id.data(), id.size(), &error) != IBS_OK)
        return failure_of(Exit::failed, "", "--id: " + std::string(error.reason));
    if (!allowed(config.allow, id))
        return failure_of(Exit::failed, "",
                          "--id: " + escape_text(id)
                              + " is not one that identities.allow lets enrol");
    // Without --valid, read_duration is not called and the default stays. With 30m, valid becomes
    // 1800; a duration above longest_token is refused, not cut down to it.
    std::int64_t valid = default_token;
    if (options.has(valid_option)
        && !read_duration(options.value(valid_option), longest_token, valid))
        return failure_of(Exit::failed, "",
                          "--valid: " + escape_text(options.value(valid_option))
                              + " is not a duration such as 30m, 24h or 7d, of at most 30d");
    Database database;
    std::string why;
    if (!open_database(config.database, true, database, why))
        return database_failure(config, why);
    std::string token;
    std::string hash;
    // token_hash runs only if new_token succeeded, and both put their reason in the same error.
    if (new_token(token, error) != IBS_OK || token_hash(token, hash, error) != IBS_OK)
        return failure_of(Exit::failed, "", error.reason);
    // One reading of the clock serves both times, so they lie exactly valid seconds apart: by
    // default, now and now + 86400.
    const std::int64_t now = now_seconds();
    if (!add_token(database, hash, id, now, now + valid, why))
        return database_failure(config, why);
    // The database was given the hash alone, so this is the one time that the token can be shown.
    // It is printed after it is stored, so a token that could not be stored is not shown.
    return write_out(token + "\n");
}

Failure run_log(const Options &options)
{
    Configuration config;
    if (Failure failure = read_configuration(options.value(config_option), config))
        return failure;
    Database database;
    std::string why;
    std::vector<LogRow> rows;
    // read_log is tried only on a database that opened; whichever of the two fails has left its
    // reason in why.
    if (!open_database(config.database, true, database, why)
        || !read_log(database, options.value(id_option), rows, why))
        return database_failure(config, why);
    // The whole log is gathered before anything is written, so a failure to read it prints none of
    // it.
    std::string text;
    for (const LogRow &row : rows) {
        // An indent of -1 keeps each object on one line, and ordered_json keeps the fields in the
        // order given here. Bytes that are not UTF-8 are replaced instead of making dump throw.
        // The plain form escapes the address and the identity itself.
        if (options.has(json_option))
            text += nlohmann::ordered_json{{"time", row.time},
                                           {"identity", row.identity},
                                           {"method", row.method},
                                           {"address", row.address},
                                           {"fingerprint", row.fingerprint}}
                        .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                    + "\n";
        else
            text += row.time + " " + row.method + " " + escape_text(row.address) + " "
                    + row.fingerprint + " " + escape_text(row.identity) + "\n";
    }
    return write_out(text);
}

// Ties a command's options and help to the function that runs it; line->name is the word that
// run_words looks for.
struct Command {
    const CommandLine *line;
    Failure (*run)(const Options &options);
};

// A new command needs a row here and a line in main_help, which lists the commands in its own
// text.
const Command commands[] = {
    {&serve_line, run_serve},
    {&check_line, run_check},
    {&token_line, run_token},
    {&log_line, run_log},
};

Failure usage(const std::string &why)
{
    return failure_of(Exit::failed, "", why + " (see ibs-authority --help)");
}

// --help and --version count as commands only as the first word; after a command's name they are
// left to parse_options.
Failure run_words(const std::vector<std::string> &words)
{
    if (words.empty())
        return usage("no command given");
    if (words[0] == "--help" || words[0] == "-h")
        return print_text(main_help);
    if (words[0] == "--version" || words[0] == "-V")
        return print_text(version_text);
    const Command *command =
        std::find_if(std::begin(commands), std::end(commands),
                     [&](const Command &c) { return words[0] == c.line->name; });
    if (command == std::end(commands))
        return usage("no command " + escape_text(words[0]));
    Options options;
    std::string why;
    // The first word, the command's name, is left out of what is parsed.
    if (!parse_options(*command->line, {words.begin() + 1, words.end()}, options, why))
        return failure_of(Exit::failed, "",
                          std::string(command->line->name) + ": " + escape_text(why)
                              + " (see ibs-authority " + command->line->name + " --help)");
    // Answered before the configuration is opened, so help does not depend on a file that can be
    // read.
    if (options.help)
        return print_text(help_text(*command->line));
    if (options.version)
        return print_text(version_text);
    // Before a key, a passphrase or a token is read or made.
    ibs_error undumped{};
    // When this is refused the command does not run at all.
    if (keep_out_of_core_dumps(undumped) != IBS_OK)
        return failure_of(Exit::failed, "", undumped.reason);
    return command->run(options);
}

}  // namespace

int run_ibs_authority(int argc, char **argv)
{
    return run_program(authority_program, run_words, argc, argv);
}
