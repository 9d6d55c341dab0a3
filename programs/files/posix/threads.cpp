// The system's half of threads.h on POSIX systems: pthread_create, whose failure is seen,
// and the process's CPU affinity.

#include "programs/files/threads.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace {

// Each thread of a group gets the same group pointer and calls the one body stored there, so the
// group must stay in place, its body unchanged, until join_threads returns.
extern "C" void *run_body(void *group)
{
    static_cast<ThreadGroup *>(group)->body();
    return nullptr;
}

}  // namespace

std::size_t start_threads(ThreadGroup &group, std::size_t count)
{
    // Room is made before any thread starts: a push_back that had to grow and threw would lose a
    // running thread's handle, and nothing could join it.
    group.threads.reserve(group.threads.size() + count);
    for (std::size_t k = 0; k < count; ++k) {
        pthread_t thread{};
        if (::pthread_create(&thread, nullptr, run_body, &group) != 0)
            return k;
        group.threads.push_back(thread);
    }
    return count;
}

void join_threads(ThreadGroup &group)
{
    for (const pthread_t thread : group.threads)
        (void)::pthread_join(thread, nullptr);
    // A pthread_t may be joined only once; with the list emptied, a second call does nothing.
    group.threads.clear();
}

std::size_t available_cores()
{
#ifdef __linux__
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&cores));
#endif
    // Reached off Linux or when the affinity call fails; sysconf's -1 for an unknown number
    // becomes 1.
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::size_t>(online) : 1;
}
