#ifndef IBS_COMMAND_COMMANDS_H
#define IBS_COMMAND_COMMANDS_H

// ibs's commands: each one's line (its options and help) and what runs it, which returns
// how it ended, for run_ibs to say and to end with.

#include "programs/ibs/option_handles.h"

#include <string>

// programs/files/error.h's: declared here alone, so that main, which runs run_ibs, needs
// none of the library's headers.
struct Failure;

#include <cstddef>

extern const CommandLine setup_line;
extern const CommandLine extract_line;
extern const CommandLine sign_line;
extern const CommandLine verify_line;
extern const CommandLine show_line;
extern const CommandLine explain_line;
extern const CommandLine enrol_line;
extern const CommandLine passphrase_line;
extern const CommandLine agent_line;
extern const CommandLine add_line;

// verify checks its files in batches of at most this many: one inversion serves a batch, and
// memory stays bounded whatever the number of files. The library's call takes a batch of any
// size; the size is the command's choice.
constexpr std::size_t verify_batch_size = 128;

Failure run_setup(const Options &options);
Failure run_extract(const Options &options);
Failure run_sign(const Options &options);
Failure run_verify(const Options &options);
Failure run_show(const Options &options);
Failure run_explain(const Options &options);
Failure run_enrol(const Options &options);
Failure run_passphrase(const Options &options);
Failure run_agent(const Options &options);
Failure run_add(const Options &options);

// What ibs --version prints, and ibs enrol's client too.
extern const char version_text[];

// What ibs --help prints: its lines of the commands come from the table of commands that
// ibs runs.
std::string main_help();

// ibs's command line: runs the command that argv names, prints how it failed, if it did,
// and returns the exit status (Exit's).
int run_ibs(int argc, char **argv);

#endif
