// The system's half of cores.h on POSIX systems other than Linux, which tell no process's
// affinity: the cores online.

#include "programs/files/cores.h"

#include <unistd.h>

std::size_t available_cores()
{
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::size_t>(online) : 1;
}
