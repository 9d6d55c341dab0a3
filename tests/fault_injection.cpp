#include "fault_injection.h"

#include <map>
#include <string>

namespace {

struct Plan {
    bool armed = false;
    std::string symbol;
    int nth = 0;
    std::map<std::string, int> calls;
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

}  // namespace fault

// __wrap_NAME answers the failure value when its call is the one planned to fail and
// hands every other call to the real NAME: __real_NAME when the linker's --wrap redirects
// the program's calls, NAME itself when the program's library had its calls renamed.
#ifdef IBS_FAULT_RENAMED
#define REAL(name) name
#define DECLARE_REAL(result, name, params)
#else
#define REAL(name) __real_##name
#define DECLARE_REAL(result, name, params) extern "C" result __real_##name params;
#endif
#define FAULTABLE(result, name, failure, params, args)                                             \
    DECLARE_REAL(result, name, params)                                                             \
    extern "C" result __wrap_##name params                                                         \
    {                                                                                              \
        return should_fail(#name) ? failure : REAL(name) args;                                     \
    }
#define FAULTABLE_HEAP FAULTABLE
#include "faultable_calls.h"
#undef FAULTABLE_HEAP
#undef FAULTABLE
#undef DECLARE_REAL
#undef REAL
