#ifndef IBS_FILES_CORES_H
#define IBS_FILES_CORES_H

// The cores that ibs -j's threads may run on. Each system's half is its own:
// linux/cores.cpp with the process's affinity (sched_getaffinity), posix/cores.cpp with the
// cores online on other POSIX systems, windows/cores.cpp with the process's affinity mask.

#include <cstddef>

// The cores that the process may run on (its affinity), at least 1.
std::size_t available_cores();

#endif
