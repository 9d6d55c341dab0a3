#ifndef IBS_COMMAND_COMMANDS_H
#define IBS_COMMAND_COMMANDS_H

// ibs's commands: each one's line (its options and help) and what runs it, which returns
// the exit status.

#include "programs/ibs/option_handles.h"

#include <string>

extern const CommandLine setup_line;
extern const CommandLine extract_line;
extern const CommandLine sign_line;
extern const CommandLine verify_line;
extern const CommandLine show_line;
extern const CommandLine explain_line;

int run_setup(const Options &options);
int run_extract(const Options &options);
int run_sign(const Options &options);
int run_verify(const Options &options);
int run_show(const Options &options);
int run_explain(const Options &options);

// What ibs --help prints: its lines of the commands come from the table of commands that
// ibs runs.
std::string main_help();

// ibs's command line: runs the command that argv names and returns the exit status (0 done
// or every signature good, 1 a bad signature, 2 anything else).
int run_ibs(int argc, char **argv);

#endif
