#ifndef IBS_COMMAND_COMMANDS_H
#define IBS_COMMAND_COMMANDS_H

// ibs's command line: runs the command that argv names and returns the exit status (0 done
// or every signature good, 1 a bad signature, 2 anything else).
int run_ibs(int argc, char **argv);

#endif
