#ifndef IBS_FILES_THREADS_H
#define IBS_FILES_THREADS_H

// Threads of the system's, which all run one body. Each system's half is its own:
// posix/threads.cpp with pthread_create, windows/threads.cpp with std::thread; each keeps the
// threads that it started in its own SystemThreads.

#include "core/owned.h"

#include <cstddef>
#include <functional>

struct SystemThreads;
void free_system_threads(SystemThreads *threads);

// Threads that run body, which must not throw; joined by join_threads.
struct ThreadGroup {
    std::function<void()> body;
    Owned<SystemThreads, free_system_threads> threads;  // none until some are started
};

// Starts up to count threads running group.body and returns how many it started: fewer,
// down to none, when the system has no more to give, which the caller works around.
std::size_t start_threads(ThreadGroup &group, std::size_t count);

// Waits for every started thread to end.
void join_threads(ThreadGroup &group);

#endif
