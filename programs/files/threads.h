#ifndef IBS_FILES_THREADS_H
#define IBS_FILES_THREADS_H

// Threads of the system's, which all run one body, and the number of cores the process may
// run on. Each system's half is its own (files/posix/threads.cpp with pthread_create and
// sched_getaffinity, files/windows/threads.cpp with std::thread and the process's affinity).

#include <cstddef>
#include <functional>
#include <vector>

#ifdef _WIN32
#include <thread>
using SystemThread = std::thread;
#else
#include <pthread.h>
using SystemThread = pthread_t;
#endif

// Threads that run body, which must not throw; joined by join_threads.
struct ThreadGroup {
    std::function<void()> body;
    std::vector<SystemThread> threads;
};

// Starts up to count threads running group.body and returns how many it started: fewer,
// down to none, when the system has no more to give, which the caller works around.
std::size_t start_threads(ThreadGroup &group, std::size_t count);

// Waits for every started thread to end.
void join_threads(ThreadGroup &group);

// The cores that the process may run on (its affinity), at least 1.
std::size_t available_cores();

#endif
