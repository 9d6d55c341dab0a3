#ifndef IBS_TESTS_SWEEP_SUMMARY_H
#define IBS_TESTS_SWEEP_SUMMARY_H

// The line that a failure table prints after one row's sweep: how many calls it failed, how
// many it planned and never reached, and which functions' failures a run absorbed.

#include <cstddef>
#include <set>
#include <string>

inline std::string sweep_summary(int runs, int not_reached, std::size_t functions,
                                 const std::set<std::string> &absorbed)
{
    std::string line = "Failed " + std::to_string(runs - not_reached) + " calls of "
                       + std::to_string(functions) + " functions";
    if (not_reached > 0)
        line += " (" + std::to_string(not_reached) + " more were not reached)";
    for (const std::string &symbol : absorbed)
        line += (symbol == *absorbed.begin() ? "; absorbed: " : ", ") + symbol;
    return line + "\n";
}

#endif
