#ifndef IBS_TESTS_IBS_IN_PROCESS_H
#define IBS_TESTS_IBS_IN_PROCESS_H

// ibs's command line, and ibs-git's where the build has it, run in the test's own process,
// in its current folder.

#include "programs/ibs/commands.h"
#ifdef IBS_GIT_ROWS
#include "programs/ibs-git/git.h"
#endif

#include <string>
#include <utility>
#include <vector>

// Runs a program's command line (run_ibs or run_ibs_git) as its main would.
inline int run_in_process(int (*run)(int argc, char **argv), const char *program,
                          std::vector<std::string> args)
{
    args.insert(args.begin(), program);
    std::vector<char *> argv;
    argv.reserve(args.size());
    for (std::string &arg : args)
        argv.push_back(arg.data());
    return run(static_cast<int>(argv.size()), argv.data());
}

inline int ibs_in_process(std::vector<std::string> args)
{
    return run_in_process(run_ibs, "ibs", std::move(args));
}

#ifdef IBS_GIT_ROWS
inline int ibs_git_in_process(std::vector<std::string> args)
{
    return run_in_process(run_ibs_git, "ibs-git", std::move(args));
}
#endif

#endif
