// The system's half of cores.h on Linux: the cores of the process's CPU affinity, which
// taskset and a container's CPU set narrow, else those online.

#include "programs/files/cores.h"

#include <sched.h>
#include <unistd.h>

std::size_t available_cores()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&cores));
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::size_t>(online) : 1;
}
