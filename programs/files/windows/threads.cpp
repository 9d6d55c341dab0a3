// The system's half of threads.h on Windows: std::thread, and the cores of the process's
// affinity mask.

#include "programs/files/threads.h"

#include <windows.h>

#include <bitset>
#include <system_error>

std::size_t start_threads(ThreadGroup &group, std::size_t count)
{
    // Room is made first, so that growing the vector cannot fail once new threads are running.
    group.threads.reserve(group.threads.size() + count);
    for (std::size_t k = 0; k < count; ++k) {
        try {
            group.threads.emplace_back([&group] { group.body(); });
        } catch (const std::system_error &) {
            // The k threads already started keep running and stay in group for join_threads; the
            // caller learns their number.
            return k;
        }
    }
    return count;
}

void join_threads(ThreadGroup &group)
{
    for (std::thread &thread : group.threads)
        thread.join();
    group.threads.clear();
}

std::size_t available_cores()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // A mask of binary 1011 gives 3. A mask of zero tells nothing, so the count below stands in.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0)
        return std::bitset<sizeof process * 8>(process).count();
    const unsigned int cores = std::thread::hardware_concurrency();
    // hardware_concurrency gives 0 when it cannot tell.
    return cores > 0 ? cores : 1;
}
