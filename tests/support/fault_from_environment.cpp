// Linked into a program's fault-capable build: before main runs, IBS_FAULT ("symbol:nth", or
// "symbol:nth+" for that call and every later one of symbol, and after commas further
// "symbol:nth" calls that fail too) arms the plan, so that the program can
// be started, under valgrind too, with one of its calls failing. With IBS_FAULT_SITES=FILE too, the
// program writes to FILE at exit, a line "symbol:nth" for each call site that the run reached: the
// call that reached it first. IBS_FAULT_STOPS=R,W turns the stop mode on (see
// fault::stop_at_steps), with R the inherited descriptor that it waits on and W the one that it
// reports each step to, for the steps of the output IBS_FAULT_STOP_FILE alone where that is set;
// with IBS_FAULT_NO_RENAME2 set, every renameat2 fails with EINVAL.

#include "tests/support/fault_injection.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void write_sites()
{
    const char *path = std::getenv("IBS_FAULT_SITES");
    std::FILE *file = path == nullptr ? nullptr : std::fopen(path, "w");
    if (file == nullptr)
        return;
    for (const auto &[symbol, nth] : fault::first_calls_of_each_site())
        (void)std::fprintf(file, "%s:%d\n", symbol.c_str(), nth);
    (void)std::fclose(file);
}

bool arm_from_environment()
{
    const bool list_sites = std::getenv("IBS_FAULT_SITES") != nullptr;
    const char *fault = std::getenv("IBS_FAULT");
    const std::string plan = fault == nullptr ? "" : fault;
    const std::size_t colon = plan.find(':');
    if (colon != std::string::npos && colon != 0) {
        char *end = nullptr;
        const long nth = std::strtol(plan.c_str() + colon + 1, &end, 10);
        fault::arm(plan.substr(0, colon), static_cast<int>(nth), *end == '+');
        for (std::size_t comma = plan.find(','); comma != std::string::npos;
             comma = plan.find(',', comma + 1)) {
            const std::size_t at = plan.find(':', comma);
            if (at != std::string::npos)
                fault::also_fail(plan.substr(comma + 1, at - comma - 1),
                                 static_cast<int>(std::strtol(plan.c_str() + at + 1, nullptr, 10)));
        }
    } else if (list_sites)
        fault::arm("", 0);  // counts every call, fails none
    else
        return false;
    // Registered once the plan exists, so that it runs while the plan still does.
    if (list_sites)
        (void)std::atexit(write_sites);
    return true;
}

// Set apart from the plan: a run can stop at each step without failing a call.
bool stop_from_environment()
{
    if (std::getenv("IBS_FAULT_NO_RENAME2") != nullptr)
        fault::refuse_rename2();
    const char *fds = std::getenv("IBS_FAULT_STOPS");
    if (fds == nullptr)
        return false;
    char *end = nullptr;
    const long go = std::strtol(fds, &end, 10);
    if (end == fds || *end != ',')
        return false;
    const char *only = std::getenv("IBS_FAULT_STOP_FILE");
    fault::stop_at_steps(static_cast<int>(go), static_cast<int>(std::strtol(end + 1, nullptr, 10)),
                         only == nullptr ? "" : only);
    return true;
}

const bool armed = arm_from_environment();
const bool stopping = stop_from_environment();

}  // namespace
