#ifndef IBS_TESTS_IBS_IN_PROCESS_H
#define IBS_TESTS_IBS_IN_PROCESS_H

// ibs's command line run in the test's own process, in its current folder.

#include "programs/ibs/commands.h"

#include <string>
#include <vector>

inline int ibs_in_process(std::vector<std::string> args)
{
    args.insert(args.begin(), "ibs");
    std::vector<char *> argv;
    argv.reserve(args.size());
    for (std::string &arg : args)
        argv.push_back(arg.data());
    return run_ibs(static_cast<int>(argv.size()), argv.data());
}

#endif
