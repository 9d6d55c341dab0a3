/*
 * Holds the wrappers that stand in for chosen library and system calls, and the single plan they
 * all consult. The macros below turn each entry of the included list into a wrapper, which asks
 * should_fail whether to report failure or pass the call on. Arming resets the counters and picks
 * one call by name and number; disarming stops the counting but keeps the results for reading.
 * Heap blocks are tracked separately, whether or not a plan is armed, so that blocks still held
 * can be counted at any time.
 */
#include "fault_injection.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Everything the wrappers share. The counters and sites describe the time since the last arm,
// while live spans the whole process.
struct Plan {
    bool armed = false;
    std::string symbol;
    int nth = 0;
    // Calls per function since arm, including functions other than the one chosen to fail.
    std::map<std::string, int> calls;
    // The function's name is part of the key along with the return address, which identifies the
    // place of the call.
    std::set<std::pair<std::string, const void *>> sites;
    // In the order in which the sites were first reached, with the number the call had among its
    // function's calls.
    std::vector<std::pair<std::string, int>> first_calls;
    std::set<void *> live;  // the program's calloc blocks
};

// Built on first use: the heap wrappers may run before static initialisation is done.
Plan &plan()
{
    static Plan instance;
    return instance;
}

// site is where the program called from: each new one is noted with the call's number.
bool should_fail(const char *symbol, const void *site = nullptr)
{
    Plan &p = plan();
    // Leaves before counting, so calls made while disarmed do not shift the numbers.
    if (!p.armed)
        return false;
    // A missing entry starts at 0, so the first call is number 1 and an nth of 0 never matches.
    const int count = ++p.calls[symbol];
    // The insertion succeeds only for a new pair. If one place makes calls 1 and 2 and another
    // makes call 3, the list gets numbers 1 and 3.
    if (site != nullptr && p.sites.emplace(symbol, site).second)
        p.first_calls.emplace_back(symbol, count);
    // Tests for equality and not for "at least", so exactly one call fails: with nth 3, the fourth
    // call goes through again.
    return count == p.nth && p.symbol == symbol;
}

}  // namespace

namespace fault {

// Numbering restarts at 1 for every function. The live blocks are kept on purpose, because memory
// taken before this point may still be freed after it.
void arm(const std::string &symbol, int nth)
{
    Plan &p = plan();
    p.calls.clear();
    p.sites.clear();
    p.first_calls.clear();
    p.symbol = symbol;
    p.nth = nth;
    p.armed = true;
}

// Only the flag changes, so the counts and sites of the finished run stay readable until the next
// arm.
void disarm()
{
    plan().armed = false;
}

// Looks the name up with find, because operator[] would add an entry for a function that was never
// called and all_calls would then list it.
int calls(const std::string &symbol)
{
    const auto found = plan().calls.find(symbol);
    return found == plan().calls.end() ? 0 : found->second;
}

// Returns a copy, which a later arm does not clear.
std::map<std::string, int> all_calls()
{
    return plan().calls;
}

// Each pair can be handed to arm as it is, which fails every calling place once without a run for
// each repeated call from a loop.
std::vector<std::pair<std::string, int>> first_calls_of_each_site()
{
    return plan().first_calls;
}

// Counts under a name of its own that all the heap wrappers share: with "allocation" and 3 armed,
// the third heap call fails whichever function it is. No site is passed, so these calls do not
// appear among the first calls of each site.
bool allocation_fails()
{
    return should_fail("allocation");
}

// Counts blocks, not bytes. Since arm does not reset it, a leak check has to compare readings
// taken before and after a run.
long live_blocks()
{
    return static_cast<long>(plan().live.size());
}

}  // namespace fault

// __wrap_NAME answers the failure value when its call is the one planned to fail and hands
// every other call to NAME.
#define FAULTABLE(result, name, failure, params, args)                                             \
    extern "C" result __wrap_##name params                                                         \
    {                                                                                              \
        return should_fail(#name, __builtin_return_address(0)) ? failure : name args;              \
    }
// The heap: each call is also an allocation, and the blocks are counted until freed.
#define FAULTABLE_HEAP(result, name, failure, params, args)                                        \
    extern "C" result __wrap_##name params                                                         \
    {                                                                                              \
        const bool fail_call = should_fail(#name, __builtin_return_address(0));                    \
        if (fault::allocation_fails() || fail_call)                                                \
            return failure;                                                                        \
        result block = name args;                                                                  \
        if (block != nullptr)                                                                      \
            plan().live.insert(block);                                                             \
        return block;                                                                              \
    }
// A system call's failure also says why, as the system's own would; made is the call itself
// when the failure comes after it.
#define FAULTABLE_SYSTEM_CALL(result, name, failure, params, args, made)                           \
    extern "C" result __wrap_##name params                                                         \
    {                                                                                              \
        if (should_fail(#name, __builtin_return_address(0))) {                                     \
            made;                                                                                  \
            errno = EIO;                                                                           \
            return failure;                                                                        \
        }                                                                                          \
        return name args;                                                                          \
    }
// The failing call is never made, so it has no effect on the system.
#define FAULTABLE_SYSTEM(result, name, failure, params, args)                                      \
    FAULTABLE_SYSTEM_CALL(result, name, failure, params, args, (void)0)
// The real call is made first and its result dropped, so its effect has taken place although the
// caller is told it failed. errno is set afterwards, which overwrites whatever the real call left
// there.
#define FAULTABLE_SYSTEM_AFTER(result, name, failure, params, args)                                \
    FAULTABLE_SYSTEM_CALL(result, name, failure, params, args, (void)(name args))
// An open takes its mode, a variadic argument, only when it creates a file: the parameter
// before it is flags.
#define FAULTABLE_OPEN(name, mode_type, params, args)                                              \
    extern "C" int __wrap_##name params                                                            \
    {                                                                                              \
        mode_type mode = 0;                                                                        \
        if ((flags & O_CREAT) != 0) {                                                              \
            std::va_list rest;                                                                     \
            va_start(rest, flags);                                                                 \
            mode = va_arg(rest, mode_type);                                                        \
            va_end(rest);                                                                          \
        }                                                                                          \
        if (should_fail(#name, __builtin_return_address(0))) {                                     \
            errno = EIO;                                                                           \
            return -1;                                                                             \
        }                                                                                          \
        return name args;                                                                          \
    }

#ifdef _WIN32
namespace {

// What a stdcall function's arguments take on the stack, each rounded up to 4 bytes:
// 32-bit Windows writes it into the function's name.
template <typename Result, typename... Params>
constexpr std::size_t argument_bytes(Result(WINAPI *)(Params...))
{
    // Adding 3 before the division rounds up: parameters of 2, 4 and 8 bytes give 4 + 4 + 8 = 16.
    // The leading zero gives the fold a value when there are no parameters.
    return (std::size_t{0} + ... + ((sizeof(Params) + 3) / 4 * 4));
}

}  // namespace

// A Windows call's failure says why through GetLastError; the pointer that the copy's
// calls go through points to the wrapper.
#define FAULTABLE_WINAPI_CALL(result, name, failure, bytes, params, args, made)                    \
    static_assert(sizeof(void *) != 4 || argument_bytes(&name) == (bytes),                         \
                  #name " takes other than " #bytes " bytes of arguments");                        \
    extern "C" result WINAPI __wrap_##name params                                                  \
    {                                                                                              \
        if (should_fail(#name, __builtin_return_address(0))) {                                     \
            made;                                                                                  \
            SetLastError(ERROR_GEN_FAILURE);                                                       \
            return failure;                                                                        \
        }                                                                                          \
        return name args;                                                                          \
    }                                                                                              \
    extern "C" {                                                                                   \
    decltype(&name) __wrap_imp_##name = __wrap_##name;                                             \
    }
// Fails without making the call. The byte count is compared with the real signature only where
// pointers are 4 bytes wide, so a wrong count still compiles in a 64-bit build.
#define FAULTABLE_WINAPI(result, name, failure, bytes, params, args)                               \
    FAULTABLE_WINAPI_CALL(result, name, failure, bytes, params, args, (void)0)
// Makes the call and then reports failure. The error code is set last, so that the real call
// cannot replace it.
#define FAULTABLE_WINAPI_AFTER(result, name, failure, bytes, params, args)                         \
    FAULTABLE_WINAPI_CALL(result, name, failure, bytes, params, args, (void)(name args))
// For an open that is reached through an import pointer: the wrapper is the ordinary one, which
// reports through errno and not GetLastError, and the pointer is added to lead to it.
#define FAULTABLE_IMPORT_OPEN(name, mode_type, params, args)                                       \
    FAULTABLE_OPEN(name, mode_type, params, args)                                                  \
    extern "C" {                                                                                   \
    decltype(&name) __wrap_imp_##name = __wrap_##name;                                             \
    }
#endif

#include "faultable_calls.h"
#undef FAULTABLE_IMPORT_OPEN
#undef FAULTABLE_WINAPI_AFTER
#undef FAULTABLE_WINAPI
#undef FAULTABLE_WINAPI_CALL
#undef FAULTABLE_OPEN
#undef FAULTABLE_SYSTEM_AFTER
#undef FAULTABLE_SYSTEM
#undef FAULTABLE_SYSTEM_CALL
#undef FAULTABLE_HEAP
#undef FAULTABLE

// The address is forgotten before the block is released, since the allocator may hand the same
// address out again afterwards. Erasing an address that was never recorded, null included, does
// nothing. Freeing has no failure to report, so it neither consults the plan nor is counted.
extern "C" void __wrap_free(void *block)
{
    plan().live.erase(block);
    free(block);
}
