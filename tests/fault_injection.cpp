#include "fault_injection.h"

#include <cstdlib>
#include <map>
#include <set>
#include <string>

namespace {

struct Plan {
    bool armed = false;
    std::string symbol;
    int nth = 0;
    std::map<std::string, int> calls;
    std::set<void *> live;  // the program's calloc blocks
};

// Built on first use: the heap wrappers may run before static initialisation is done.
Plan &plan()
{
    static Plan instance;
    return instance;
}

bool should_fail(const char *symbol)
{
    Plan &p = plan();
    if (!p.armed)
        return false;
    const int count = ++p.calls[symbol];
    return count == p.nth && p.symbol == symbol;
}

}  // namespace

namespace fault {

void arm(const std::string &symbol, int nth)
{
    Plan &p = plan();
    p.calls.clear();
    p.symbol = symbol;
    p.nth = nth;
    p.armed = true;
}

void disarm()
{
    plan().armed = false;
}

int calls(const std::string &symbol)
{
    const auto found = plan().calls.find(symbol);
    return found == plan().calls.end() ? 0 : found->second;
}

bool allocation_fails()
{
    return should_fail("allocation");
}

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
        return should_fail(#name) ? failure : name args;                                           \
    }
// The heap: each call is also an allocation, and the blocks are counted until freed.
#define FAULTABLE_HEAP(result, name, failure, params, args)                                        \
    extern "C" result __wrap_##name params                                                         \
    {                                                                                              \
        const bool fail_call = should_fail(#name);                                                 \
        if (fault::allocation_fails() || fail_call)                                                \
            return failure;                                                                        \
        result block = name args;                                                                  \
        if (block != nullptr)                                                                      \
            plan().live.insert(block);                                                             \
        return block;                                                                              \
    }
#include "faultable_calls.h"
#undef FAULTABLE_HEAP
#undef FAULTABLE

extern "C" void __wrap_free(void *block)
{
    plan().live.erase(block);
    free(block);
}
