#ifndef IBS_COMMAND_COMMANDS_H
#define IBS_COMMAND_COMMANDS_H

// ibs's commands: each one's line (its options and help) and what runs it, which returns
// how it ended, for run_ibs to say and to end with.

#include "programs/ibs/option_handles.h"

#include <string>

// programs/files/error.h's: declared here alone, so that main, which runs run_ibs, needs
// none of the library's headers.
struct Failure;

extern const CommandLine setup_line;
extern const CommandLine extract_line;
extern const CommandLine sign_line;
extern const CommandLine verify_line;
extern const CommandLine show_line;
extern const CommandLine explain_line;

Failure run_setup(const Options &options);
Failure run_extract(const Options &options);
Failure run_sign(const Options &options);
Failure run_verify(const Options &options);
Failure run_show(const Options &options);
Failure run_explain(const Options &options);

// What ibs --help prints: its lines of the commands come from the table of commands that
// ibs runs.
std::string main_help();

// ibs's command line: runs the command that argv names, prints how it failed, if it did,
// and returns the exit status (Exit's).
int run_ibs(int argc, char **argv);

#endif
