// Loaded into the real program with LD_PRELOAD, so that the program can be run, under
// valgrind too, with one of its calls failing. IBS_FAULT names the call as "symbol:nth", and
// IBS_FAULT_PROGRAM the program's path as it is started: other processes that inherit the
// preload are left alone. Only the program's own calls are counted; the libraries' calls to
// the same functions go through untouched.

#include <dlfcn.h>
#include <link.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" void *__libc_calloc(std::size_t count, std::size_t size);

namespace {

struct Plan {
    bool read = false;
    bool active = false;
    char symbol[64] = {};
    long nth = 0;
    long calls = 0;
    std::uintptr_t program_start = UINTPTR_MAX;  // where the program's own code is loaded
    std::uintptr_t program_end = 0;
};
Plan plan;

// The loader lists the program itself first.
int find_program(dl_phdr_info *info, std::size_t /*size*/, void * /*data*/)
{
    for (int k = 0; k < info->dlpi_phnum; ++k) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[k];
        if (segment.p_type != PT_LOAD)
            continue;
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (start < plan.program_start)
            plan.program_start = start;
        if (start + segment.p_memsz > plan.program_end)
            plan.program_end = start + segment.p_memsz;
    }
    return 1;
}

// Reads the plan on the first call; nothing here allocates.
void read_plan()
{
    plan.read = true;
    const char *fault = std::getenv("IBS_FAULT");
    const char *program = std::getenv("IBS_FAULT_PROGRAM");
    if (fault == nullptr || program == nullptr
        || std::strcmp(program, program_invocation_name) != 0)
        return;
    const char *colon = std::strchr(fault, ':');
    const auto length = static_cast<std::size_t>(colon == nullptr ? 0 : colon - fault);
    if (length == 0 || length >= sizeof plan.symbol)
        return;
    std::memcpy(plan.symbol, fault, length);
    plan.nth = std::strtol(colon + 1, nullptr, 10);
    dl_iterate_phdr(find_program, nullptr);
    plan.active = plan.nth > 0;
}

bool should_fail(const char *symbol, const void *caller)
{
    if (!plan.read)
        read_plan();
    const auto from = reinterpret_cast<std::uintptr_t>(caller);
    if (!plan.active || from < plan.program_start || from >= plan.program_end
        || std::strcmp(symbol, plan.symbol) != 0)
        return false;
    return ++plan.calls == plan.nth;
}

}  // namespace

// NAME answers the failure value when the program's call is the one planned to fail, and
// hands every call on to the next NAME, the library's.
#define FAULTABLE(result, name, failure, params, args)                                             \
    extern "C" result name params                                                                  \
    {                                                                                              \
        if (should_fail(#name, __builtin_return_address(0)))                                       \
            return failure;                                                                        \
        static const auto next = reinterpret_cast<decltype(&name)>(dlsym(RTLD_NEXT, #name));       \
        return next args;                                                                          \
    }

// The C library's own entry point: looking calloc up could itself call calloc.
#define FAULTABLE_HEAP(result, name, failure, params, args)                                        \
    extern "C" result name params noexcept                                                         \
    {                                                                                              \
        if (should_fail(#name, __builtin_return_address(0)))                                       \
            return failure;                                                                        \
        return __libc_##name args;                                                                 \
    }

#include "faultable_calls.h"
