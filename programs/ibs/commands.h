#ifndef IBS_COMMAND_COMMANDS_H
#define IBS_COMMAND_COMMANDS_H

// ibs's commands: each one's line (its options and help) and what runs it, which returns
// the exit status.

#include "programs/ibs/options.h"

#include <cstddef>

extern const CommandLine setup_line;
extern const CommandLine extract_line;
extern const CommandLine sign_line;
extern const CommandLine verify_line;
extern const CommandLine show_line;
extern const CommandLine explain_line;

// verify checks its files in batches of at most this many: one inversion serves a batch, and
// memory stays bounded whatever the number of files. The library's call takes a batch of any
// size; the size is the command's choice.
constexpr std::size_t verify_batch_size = 128;

int run_setup(const Options &options);
int run_extract(const Options &options);
int run_sign(const Options &options);
int run_verify(const Options &options);
int run_show(const Options &options);
int run_explain(const Options &options);

// ibs's command line: runs the command that argv names and returns the exit status (0 done
// or every signature good, 1 a bad signature, 2 anything else).
int run_ibs(int argc, char **argv);

#endif
