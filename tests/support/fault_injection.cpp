#include "tests/support/fault_injection.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <p11-kit/pkcs11.h>
#include <unistd.h>
#endif

// libcrypto's headers after windows.h, which names some of their types: they undo that.
#include "core/owned.h"

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// The stop mode's (see fault::stop_at_steps).
struct Stops {
    int go = -1;
    int report = -1;  // -1 when the program does not stop
    bool refuse_rename2 = false;
    std::set<int> created;  // the descriptors of the files being put in place
    std::string only;       // when set, the name of the one output whose steps stop
};

struct Plan {
    bool armed = false;
    std::string symbol;
    int nth = 0;
    bool onward = false;                         // every call of symbol from the nth on fails
    std::set<std::pair<std::string, int>> also;  // further calls that fail
    // Looked up by the wrappers' names, with no string made for each call.
    std::map<std::string, int, std::less<>> calls;
    // The call sites seen: each return address is after a call of one function.
    std::set<const void *> sites;
    std::vector<std::pair<std::string, int>> first_calls;
    std::set<void *> live;  // the program's calloc blocks
    int token_open = 0;     // a token's initialisations not finalized, sessions not closed
    Stops stops;
    bool reuse = false;  // while a fault::ReusedWork lives
    PkeyPtr first_key;   // the key that it copies
    // The derivations' outputs, as DER or bytes, by their calls' inputs.
    std::map<std::string, std::string> derived;
};

// Built on first use: the heap wrappers may run before static initialisation is done.
Plan &plan()
{
    static Plan instance;
    return instance;
}

// The program may call from many threads at once: the plan is shared under this lock,
// which no wrapper holds while the program is stopped.
std::mutex &plan_lock()
{
    static std::mutex lock;
    return lock;
}

// One stop at a time, so that the test sees the steps of one file in their order.
std::mutex &stop_lock()
{
    static std::mutex lock;
    return lock;
}

// With Stops::only set: whether this thread is putting that output in place, from its
// temporary file's creation to the folder's sync after it takes its name.
thread_local bool placing_only = false;

// site is where the program called from: each new one is noted with the call's number.
bool should_fail(const char *symbol, const void *site = nullptr)
{
    const std::lock_guard<std::mutex> held(plan_lock());
    Plan &p = plan();
    if (!p.armed)
        return false;
    auto counted = p.calls.find(std::string_view(symbol));
    if (counted == p.calls.end())
        counted = p.calls.emplace(symbol, 0).first;
    const int count = ++counted->second;
    if (site != nullptr && p.sites.insert(site).second)
        p.first_calls.emplace_back(symbol, count);
    if (!p.also.empty() && p.also.count(std::pair<std::string, int>(symbol, count)) != 0)
        return true;
    return (count == p.nth || (p.onward && p.nth > 0 && count > p.nth)) && p.symbol == symbol;
}

// The calls of FAULTABLE_REUSED, when not failed: see fault::ReusedWork.
int reused_EVP_PKEY_generate(EVP_PKEY_CTX *ctx, EVP_PKEY **pkey)
{
    std::unique_lock<std::mutex> held(plan_lock());
    Plan &p = plan();
    if (p.reuse && p.first_key != nullptr && *pkey == nullptr) {
        *pkey = EVP_PKEY_dup(p.first_key.get());
        return *pkey != nullptr ? 1 : 0;
    }
    const bool keep = p.reuse;
    held.unlock();
    const int made = EVP_PKEY_generate(ctx, pkey);
    if (keep && made == 1) {
        held.lock();
        if (p.first_key == nullptr)
            p.first_key.reset(EVP_PKEY_dup(*pkey));
    }
    return made;
}

// One input of a derivation, told apart from the next by its length.
void add_input(std::string &inputs, const void *bytes, int length)
{
    inputs.append(std::to_string(length)).append(":");
    if (bytes != nullptr && length > 0)
        inputs.append(static_cast<const char *>(bytes), static_cast<std::size_t>(length));
}

template <typename T, int (*Encode)(const T *, unsigned char **)>
void add_encoded(std::string &inputs, const T *object)
{
    unsigned char *der = nullptr;
    const int length = Encode(object, &der);
    const Owned<unsigned char, free_openssl> owned(der);
    add_input(inputs, der, length);
}

// With a ReusedWork: whether a call with these inputs made its output before, and what.
bool derived_before(const std::string &inputs, std::string &output)
{
    const std::lock_guard<std::mutex> held(plan_lock());
    const Plan &p = plan();
    const auto found = p.derived.find(inputs);
    if (!p.reuse || found == p.derived.end())
        return false;
    output = found->second;
    return true;
}

void keep_derived(const std::string &inputs, const void *bytes, int length)
{
    const std::lock_guard<std::mutex> held(plan_lock());
    if (plan().reuse && bytes != nullptr && length >= 0)
        plan().derived.emplace(inputs, std::string(static_cast<const char *>(bytes),
                                                   static_cast<std::size_t>(length)));
}

// The salt is no input here: an encryption under the first run's salt is as good as one under
// this run's.
X509_SIG *reused_PKCS8_encrypt_ex(int pbe_nid, const EVP_CIPHER *cipher, const char *pass,
                                  int passlen, unsigned char *salt, int saltlen, int iter,
                                  PKCS8_PRIV_KEY_INFO *p8, OSSL_LIB_CTX *ctx, const char *propq)
{
    std::string inputs = "PKCS8_encrypt_ex " + std::to_string(pbe_nid) + " "
                         + std::to_string(EVP_CIPHER_get_nid(cipher)) + " " + std::to_string(iter)
                         + " ";
    add_input(inputs, pass, passlen);
    add_encoded<PKCS8_PRIV_KEY_INFO, i2d_PKCS8_PRIV_KEY_INFO>(inputs, p8);
    std::string output;
    if (derived_before(inputs, output)) {
        const auto *at = reinterpret_cast<const unsigned char *>(output.data());
        return d2i_X509_SIG(nullptr, &at, static_cast<long>(output.size()));
    }
    X509_SIG *made =
        PKCS8_encrypt_ex(pbe_nid, cipher, pass, passlen, salt, saltlen, iter, p8, ctx, propq);
    if (made != nullptr) {
        unsigned char *der = nullptr;
        const int length = i2d_X509_SIG(made, &der);
        const Owned<unsigned char, free_openssl> owned(der);
        keep_derived(inputs, der, length);
    }
    return made;
}

unsigned char *reused_PKCS12_pbe_crypt_ex(const X509_ALGOR *algor, const char *pass, int passlen,
                                          const unsigned char *in, int inlen, unsigned char **data,
                                          int *datalen, int en_de, OSSL_LIB_CTX *libctx,
                                          const char *propq)
{
    std::string inputs = "PKCS12_pbe_crypt_ex " + std::to_string(en_de) + " ";
    add_encoded<X509_ALGOR, i2d_X509_ALGOR>(inputs, algor);
    add_input(inputs, pass, passlen);
    add_input(inputs, in, inlen);
    std::string output;
    if (derived_before(inputs, output)) {
        auto *copy = static_cast<unsigned char *>(OPENSSL_memdup(output.data(), output.size()));
        if (copy != nullptr) {
            *data = copy;
            *datalen = static_cast<int>(output.size());
        }
        return copy;
    }
    unsigned char *made =
        PKCS12_pbe_crypt_ex(algor, pass, passlen, in, inlen, data, datalen, en_de, libctx, propq);
    if (made != nullptr)
        keep_derived(inputs, made, *datalen);
    return made;
}

// Tells the test the step that the program stands before, and waits for its word to go on.
void stop(const char *step)
{
    if (step == nullptr)
        return;
    const std::lock_guard<std::mutex> one_at_a_time(stop_lock());
    Stops &stops = plan().stops;
    int report = -1;
    int go = -1;
    {
        const std::lock_guard<std::mutex> held(plan_lock());
        report = stops.report;
        go = stops.go;
    }
    if (report < 0)
        return;
    const std::string line = std::string(step) + "\n";
    char byte = 0;
    const int saved = errno;  // the call's own report is not the stop's
    const auto put = write(report, line.data(), line.size());
    if (put < 0 || static_cast<std::size_t>(put) != line.size() || read(go, &byte, 1) != 1) {
        const std::lock_guard<std::mutex> held(plan_lock());
        stops.report = -1;
    }
    errno = saved;
}

// How a call goes on once the stop mode has seen it.
enum class Then {
    call,    // made as it is
    create,  // made, and the descriptor that it returns is a file being put in place
    halve,   // made in two halves, with a stop between them
    refuse,  // failed with EINVAL
};

// Whether an argument of a call names the chosen output or one of its temporary files:
// only a name can. Stops::only is set before the program starts, and read without the lock.
// (Windows' calls, whose names are wide, pass none.)
[[maybe_unused]] bool names_only(const char *path)
{
    const std::string &only = plan().stops.only;
    const std::string name = path == nullptr ? "" : path;
    return !only.empty() && (name == only || name.rfind("." + only + ".", 0) == 0);
}
template <typename Argument> bool names_only(const Argument & /*argument*/)
{
    return false;
}
template <typename... Arguments> bool mentions_only(const Arguments &...arguments)
{
    return (false || ... || names_only(arguments));
}

// The stop mode's steps, decided here alone: the calls that change the file system as the
// program puts a file in place, each stopped before. An open that creates a file is
// "create"; a write to a file so created is "write", and "halfway" once half its bytes are
// written; that file's close is "close"; every fsync, renameat, renameat2, linkat and
// unlinkat is a step named as its call. Reads, writes to standard output and closes of what
// was only read are none. fd is the call's first descriptor, flags an open's, mentioned
// whether its arguments name the chosen output. With Stops::only set, the steps are that
// output's alone: its temporary file's, its renaming, and the next folder sync of the
// thread that placed it. The step to stop before is set in step, left null for none.
Then step_before(std::string_view symbol, int fd, int flags, bool mentioned, const char *&step)
{
    const std::lock_guard<std::mutex> held(plan_lock());
    Stops &stops = plan().stops;
    step = nullptr;
    if (symbol == "renameat2" && stops.refuse_rename2)
        return Then::refuse;
    if (stops.report < 0)
        return Then::call;
    const bool every_file = stops.only.empty();
    if (symbol == "open" || symbol == "openat") {
        if ((flags & O_CREAT) == 0 || (!every_file && !mentioned))
            return Then::call;
        placing_only = !every_file;
        step = "create";
        return Then::create;
    }
    const bool created = stops.created.count(fd) != 0;
    if (symbol == "write" && created) {
        step = "write";
        return Then::halve;
    }
    if (symbol == "close" && created) {
        stops.created.erase(fd);  // its number may come back for another file
        step = "close";
        return Then::call;
    }
    if (symbol == "fsync" && !every_file && !created) {
        if (placing_only)
            step = "fsync";
        placing_only = false;
        return Then::call;
    }
    if (!every_file && !created && !mentioned)
        return Then::call;
    for (const char *name : {"fsync", "renameat", "renameat2", "linkat", "unlinkat"})
        if (symbol == name)
            step = name;
    return Then::call;
}

// A write to a file being put in place, made in two halves with a stop between them, where
// the test finds the file half written.
template <typename Result, typename Count>
Result in_halves(Result (*write_call)(int, const void *, Count),
                 const std::tuple<int, const void *, Count> &args)
{
    const auto [fd, bytes, count] = args;
    const Count half = count / 2;
    if (half == 0)
        return write_call(fd, bytes, count);
    const Result first = write_call(fd, bytes, half);
    if (first != static_cast<Result>(half))
        return first;
    stop("halfway");
    const Result rest = write_call(fd, static_cast<const char *>(bytes) + half, count - half);
    return rest < 0 ? first : first + rest;
}

// Any other call has no halves: it is made whole.
template <typename Function, typename Args> auto in_halves(Function function, const Args &args)
{
    return std::apply(function, args);
}

// A call's first argument when it is a descriptor, as every system call's in the lists is;
// else -1.
template <typename First, typename... Rest>
int first_descriptor([[maybe_unused]] First first, const Rest &.../*rest*/)
{
    if constexpr (std::is_same_v<First, int>)
        return first;
    else
        return -1;
}

}  // namespace

namespace fault {

void arm(const std::string &symbol, int nth, bool onward)
{
    Plan &p = plan();
    p.calls.clear();
    p.sites.clear();
    p.first_calls.clear();
    p.token_open = 0;
    p.symbol = symbol;
    p.nth = nth;
    p.onward = onward;
    p.also.clear();
    p.armed = true;
}

void also_fail(const std::string &symbol, int nth)
{
    const std::lock_guard<std::mutex> held(plan_lock());
    plan().also.emplace(symbol, nth);
}

void disarm()
{
    plan().armed = false;
}

ReusedWork::ReusedWork()
{
    const std::lock_guard<std::mutex> held(plan_lock());
    plan().reuse = true;
    plan().first_key.reset();
    plan().derived.clear();
}

ReusedWork::~ReusedWork()
{
    const std::lock_guard<std::mutex> held(plan_lock());
    plan().reuse = false;
    plan().first_key.reset();
    plan().derived.clear();
}

int calls(const std::string &symbol)
{
    const auto found = plan().calls.find(symbol);
    return found == plan().calls.end() ? 0 : found->second;
}

std::map<std::string, int> all_calls()
{
    return {plan().calls.begin(), plan().calls.end()};
}

std::vector<std::pair<std::string, int>> first_calls_of_each_site()
{
    return plan().first_calls;
}

bool allocation_fails()
{
    return should_fail("allocation");
}

long live_blocks()
{
    return static_cast<long>(plan().live.size());
}

int token_left_open()
{
    const std::lock_guard<std::mutex> held(plan_lock());
    return plan().token_open;
}

void stop_at_steps(int go, int report, const std::string &only)
{
    Stops &stops = plan().stops;
    stops.go = go;
    stops.report = report;
    stops.only = only;
}

void refuse_rename2()
{
    plan().stops.refuse_rename2 = true;
}

}  // namespace fault

// __wrap_NAME answers the failure value when its call is the one planned to fail and hands
// every other call to NAME.
#define FAULTABLE(result, name, failure, params, args)                                             \
    extern "C" result __wrap_##name params                                                         \
    {                                                                                              \
        return should_fail(#name, __builtin_return_address(0)) ? failure : name args;              \
    }
// A call whose work fault::ReusedWork spares: failed as planned, or made by reused_NAME.
#define FAULTABLE_REUSED(result, name, failure, params, args)                                      \
    extern "C" result __wrap_##name params                                                         \
    {                                                                                              \
        return should_fail(#name, __builtin_return_address(0)) ? failure : reused_##name args;     \
    }
// The heap: each call is also an allocation, and the blocks are counted until freed.
#define FAULTABLE_HEAP(result, name, failure, params, args)                                        \
    extern "C" result __wrap_##name params                                                         \
    {                                                                                              \
        const bool fail_call = should_fail(#name, __builtin_return_address(0));                    \
        if (fault::allocation_fails() || fail_call)                                                \
            return failure;                                                                        \
        result block = name args;                                                                  \
        if (block != nullptr) {                                                                    \
            const std::lock_guard<std::mutex> held(plan_lock());                                   \
            plan().live.insert(block);                                                             \
        }                                                                                          \
        return block;                                                                              \
    }
// A system call's failure also says why, as the system's own would; made is the call itself
// when the failure comes after it. A call that passes goes through the stop mode.
#define FAULTABLE_SYSTEM_CALL(result, name, failure, params, args, made)                           \
    extern "C" result __wrap_##name params                                                         \
    {                                                                                              \
        if (should_fail(#name, __builtin_return_address(0))) {                                     \
            made;                                                                                  \
            errno = EIO;                                                                           \
            return failure;                                                                        \
        }                                                                                          \
        const char *step = nullptr;                                                                \
        const Then then = step_before(#name, first_descriptor args, 0, mentions_only args, step);  \
        stop(step);                                                                                \
        switch (then) {                                                                            \
        case Then::refuse:                                                                         \
            errno = EINVAL;                                                                        \
            return failure;                                                                        \
        case Then::halve:                                                                          \
            return in_halves(name, std::make_tuple args);                                          \
        default:                                                                                   \
            return name args;                                                                      \
        }                                                                                          \
    }
#define FAULTABLE_SYSTEM(result, name, failure, params, args)                                      \
    FAULTABLE_SYSTEM_CALL(result, name, failure, params, args, (void)0)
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
        const char *step = nullptr;                                                                \
        const Then then = step_before(#name, -1, flags, mentions_only args, step);                 \
        stop(step);                                                                                \
        const int fd = name args;                                                                  \
        if (then == Then::create && fd >= 0) {                                                     \
            const std::lock_guard<std::mutex> held(plan_lock());                                   \
            plan().stops.created.insert(fd);                                                       \
        }                                                                                          \
        return fd;                                                                                 \
    }

#ifdef _WIN32
namespace {

// What a stdcall function's arguments take on the stack, each rounded up to 4 bytes:
// 32-bit Windows writes it into the function's name.
template <typename Result, typename... Params>
constexpr std::size_t argument_bytes(Result(WINAPI *)(Params...))
{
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
#define FAULTABLE_WINAPI(result, name, failure, bytes, params, args)                               \
    FAULTABLE_WINAPI_CALL(result, name, failure, bytes, params, args, (void)0)
#define FAULTABLE_WINAPI_AFTER(result, name, failure, bytes, params, args)                         \
    FAULTABLE_WINAPI_CALL(result, name, failure, bytes, params, args, (void)(name args))
#define FAULTABLE_IMPORT_OPEN(name, mode_type, params, args)                                       \
    FAULTABLE_OPEN(name, mode_type, params, args)                                                  \
    extern "C" {                                                                                   \
    decltype(&name) __wrap_imp_##name = __wrap_##name;                                             \
    }
#endif

#ifndef _WIN32
namespace {

// A token's module, as the wrapped dlsym found it: what the program calls through its function
// list is the copy here, whose calls of faultable_token_calls.h are the wrappers below.
struct Module {
    CK_C_GetFunctionList get = nullptr;  // the module's own
    CK_FUNCTION_LIST *own = nullptr;     // the list that it gave
    CK_FUNCTION_LIST faulty{};           // its copy, which the program is given
};

Module &module()
{
    static Module instance;
    return instance;
}

// What a call that passed opened or ended, counted in the plan; value is its answer.
CK_RV noted(std::string_view name, CK_RV value)
{
    if (value != CKR_OK)
        return value;
    const std::lock_guard<std::mutex> held(plan_lock());
    if (name == "C_Initialize" || name == "C_OpenSession")
        ++plan().token_open;
    else if (name == "C_Finalize" || name == "C_CloseSession")
        --plan().token_open;
    return value;
}

// faulty_NAME answers CKR_DEVICE_ERROR when its call is the one planned to fail, made
// first where it ends something; every other call is the module's own.
#define FAULTABLE_PKCS11_CALL(name, params, args, made)                                            \
    CK_RV faulty_##name params                                                                     \
    {                                                                                              \
        if (should_fail(#name, __builtin_return_address(0))) {                                     \
            made;                                                                                  \
            return CKR_DEVICE_ERROR;                                                               \
        }                                                                                          \
        return noted(#name, module().own->name args);                                              \
    }
#define FAULTABLE_PKCS11(name, params, args) FAULTABLE_PKCS11_CALL(name, params, args, (void)0)
#define FAULTABLE_PKCS11_AFTER(name, params, args)                                                 \
    FAULTABLE_PKCS11_CALL(name, params, args, (void)noted(#name, module().own->name args))
#include "tests/support/faultable_token_calls.h"
#undef FAULTABLE_PKCS11_AFTER
#undef FAULTABLE_PKCS11
#undef FAULTABLE_PKCS11_CALL

// The module's list, copied with the wrappers in place of its own calls.
CK_RV faulty_C_GetFunctionList(CK_FUNCTION_LIST **list)
{
    if (should_fail("C_GetFunctionList", __builtin_return_address(0)))
        return CKR_GENERAL_ERROR;
    Module &m = module();
    const CK_RV value = m.get(&m.own);
    if (value != CKR_OK || m.own == nullptr) {
        *list = m.own;
        return value;
    }
    m.faulty = *m.own;
#define FAULTABLE_PKCS11(name, params, args) m.faulty.name = faulty_##name;
#define FAULTABLE_PKCS11_AFTER(name, params, args) FAULTABLE_PKCS11(name, params, args)
#include "tests/support/faultable_token_calls.h"
#undef FAULTABLE_PKCS11_AFTER
#undef FAULTABLE_PKCS11
    *list = &m.faulty;
    return CKR_OK;
}

}  // namespace

// dlsym, which may fail as planned; a module's C_GetFunctionList is answered with the one
// above, the module's own kept for it to call.
#define FAULTABLE_MODULE(result, name, failure, params, args)                                      \
    extern "C" result __wrap_##name params                                                         \
    {                                                                                              \
        if (should_fail(#name, __builtin_return_address(0)))                                       \
            return failure;                                                                        \
        void *found = name args;                                                                   \
        if (found == nullptr || std::strcmp(symbol_name, "C_GetFunctionList") != 0)                \
            return found;                                                                          \
        std::memcpy(&module().get, &found, sizeof(found));                                         \
        const CK_C_GetFunctionList ours = faulty_C_GetFunctionList;                                \
        void *address = nullptr;                                                                   \
        std::memcpy(&address, &ours, sizeof(address));                                             \
        return address;                                                                            \
    }
#endif

#include "tests/support/faultable_calls.h"
#undef FAULTABLE_MODULE
#undef FAULTABLE_IMPORT_OPEN
#undef FAULTABLE_WINAPI_AFTER
#undef FAULTABLE_WINAPI
#undef FAULTABLE_WINAPI_CALL
#undef FAULTABLE_OPEN
#undef FAULTABLE_SYSTEM_AFTER
#undef FAULTABLE_SYSTEM
#undef FAULTABLE_SYSTEM_CALL
#undef FAULTABLE_HEAP
#undef FAULTABLE_REUSED
#undef FAULTABLE

extern "C" void __wrap_free(void *block)
{
    {
        const std::lock_guard<std::mutex> held(plan_lock());
        plan().live.erase(block);
    }
    free(block);
}
