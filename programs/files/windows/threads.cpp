// The system's half of threads.h on Windows: std::thread.

#include "programs/files/threads.h"

#include <system_error>
#include <thread>
#include <vector>

// A std::thread that is destroyed while joinable ends the program, so join_threads must run before
// this is freed.
struct SystemThreads {
    std::vector<std::thread> started;
};

void free_system_threads(SystemThreads *threads)
{
    delete threads;
}

std::size_t start_threads(ThreadGroup &group, std::size_t count)
{
    if (group.threads == nullptr)
        group.threads.reset(new SystemThreads);
    std::vector<std::thread> &started = group.threads->started;
    // Room is made first, so the vector does not grow while threads are being started.
    started.reserve(started.size() + count);
    for (std::size_t k = 0; k < count; ++k) {
        try {
            // The thread holds group by reference: it must stay in place until join_threads
            // returns.
            started.emplace_back([&group] { group.body(); });
        } catch (const std::system_error &) {
            // The k threads already started keep running and still have to be joined.
            return k;
        }
    }
    return count;
}

void join_threads(ThreadGroup &group)
{
    if (group.threads == nullptr)
        return;
    for (std::thread &thread : group.threads->started)
        thread.join();
    // A second call then finds nothing to join.
    group.threads->started.clear();
}
