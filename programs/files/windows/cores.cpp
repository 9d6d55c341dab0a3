// The system's half of cores.h on Windows: the cores of the process's affinity mask.

#include "programs/files/cores.h"

#include <windows.h>

#include <bitset>
#include <thread>

std::size_t available_cores()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0)
        return std::bitset<sizeof process * 8>(process).count();
    const unsigned int cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}
