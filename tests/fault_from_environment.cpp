// Linked into the program's fault-capable build: before main runs, IBS_FAULT
// ("symbol:nth") arms the plan, so that the program can be started, under valgrind too,
// with one of its calls failing.

#include "fault_injection.h"

#include <cstdlib>
#include <string>

namespace {

bool arm_from_environment()
{
    const char *fault = std::getenv("IBS_FAULT");
    const std::string plan = fault == nullptr ? "" : fault;
    const std::size_t colon = plan.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    fault::arm(plan.substr(0, colon), std::atoi(plan.c_str() + colon + 1));
    return true;
}

const bool armed = arm_from_environment();

}  // namespace
