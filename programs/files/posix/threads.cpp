// The system's half of threads.h on POSIX systems: pthread_create, whose failure is seen.

#include "programs/files/threads.h"

#include <pthread.h>

#include <vector>

struct SystemThreads {
    std::vector<pthread_t> started;
};

void free_system_threads(SystemThreads *threads)
{
    delete threads;
}

namespace {

extern "C" void *run_body(void *group)
{
    static_cast<ThreadGroup *>(group)->body();
    return nullptr;
}

}  // namespace

std::size_t start_threads(ThreadGroup &group, std::size_t count)
{
    if (group.threads == nullptr)
        group.threads.reset(new SystemThreads);
    std::vector<pthread_t> &started = group.threads->started;
    // Room is taken before a thread starts, so that push_back cannot throw for want of memory
    // while a running thread is not yet in the list, where join_threads would miss it.
    started.reserve(started.size() + count);
    for (std::size_t k = 0; k < count; ++k) {
        pthread_t thread{};
        // Each thread gets the address of group, not a copy, so group must stay where it is until
        // join_threads returns.
        if (::pthread_create(&thread, nullptr, run_body, &group) != 0)
            return k;
        started.push_back(thread);
    }
    return count;
}

void join_threads(ThreadGroup &group)
{
    if (group.threads == nullptr)
        return;
    for (const pthread_t thread : group.threads->started)
        (void)::pthread_join(thread, nullptr);
    // Emptied so that a second call joins no thread twice.
    group.threads->started.clear();
}
