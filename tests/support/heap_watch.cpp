#include "tests/support/heap_watch.h"

#include <execinfo.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>

namespace {

// Each block carries its size in front of it, so that the whole of it can be read when it
// is freed, and starts out zeroed.
constexpr std::size_t header = alignof(std::max_align_t);

constexpr std::size_t window_bytes = 16;
constexpr std::size_t key_bytes = 8;
constexpr unsigned filter_bits = 20;
constexpr int most_frames = 32;
constexpr std::size_t most_records = 4096;

struct Window {
    std::size_t secret;
    const unsigned char *bytes;
    std::size_t length;
};

struct Record {
    heap_watch::Freer freer;
    std::uint64_t secrets;
    const char *file;
    std::size_t size;
    std::array<void *, most_frames> frames;
    int depth;
};

// The watch's state. Only the test's one thread allocates while it watches; the flag is
// plain, so that it outlives every static object that frees memory at exit.
struct State {
    std::vector<std::string> names;
    std::vector<std::pair<std::size_t, std::vector<unsigned char>>> patterns;  // secret, bytes
    std::vector<std::uint64_t> filter;  // a bit for each window's first 8 bytes, hashed
    std::unordered_multimap<std::uint64_t, Window> windows;
    std::array<Record, most_records> records{};
    std::size_t recorded = 0;
    long read_cpp = 0;
    long read_library = 0;
};
bool watching = false;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

State &state()
{
    static State the_state;
    return the_state;
}

std::uint64_t key_at(const unsigned char *bytes)
{
    std::uint64_t key = 0;
    std::memcpy(&key, bytes, key_bytes);
    return key;
}

std::size_t filter_slot(std::uint64_t key)
{
    return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> (64U - filter_bits));
}

// The secrets whose windows lie in bytes.
std::uint64_t secrets_in(const unsigned char *bytes, std::size_t size)
{
    State &s = state();
    std::uint64_t secrets = 0;
    for (std::size_t at = 0; at + key_bytes <= size; ++at) {
        const std::uint64_t key = key_at(bytes + at);
        const std::size_t slot = filter_slot(key);
        if (((s.filter[slot / 64] >> (slot % 64)) & 1U) == 0)
            continue;
        const auto [first, last] = s.windows.equal_range(key);
        for (auto window = first; window != last; ++window) {
            const Window &w = window->second;
            if (at + w.length <= size && std::memcmp(bytes + at, w.bytes, w.length) == 0)
                secrets |= std::uint64_t{1} << w.secret;
        }
    }
    return secrets;
}

void *allocate(std::size_t size)
{
    auto *block = static_cast<unsigned char *>(std::malloc(header + size));
    if (block == nullptr)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    // What a block held before it was given out is not its owner's: only what the owner
    // writes may be found in it.
    std::memset(block + header, 0, size);
    return block + header;
}

std::size_t size_of(void *pointer)
{
    std::size_t size = 0;
    std::memcpy(&size, static_cast<unsigned char *>(pointer) - header, sizeof size);
    return size;
}

void release(void *pointer, heap_watch::Freer freer, const char *file)
{
    if (pointer == nullptr)
        return;
    if (watching) {
        // No allocation from here on: the watch must not see itself.
        watching = false;
        State &s = state();
        const auto *bytes = static_cast<const unsigned char *>(pointer);
        const std::size_t size = size_of(pointer);
        ++(freer == heap_watch::Freer::cpp ? s.read_cpp : s.read_library);
        const std::uint64_t secrets = secrets_in(bytes, size);
        if (secrets != 0 && s.recorded < s.records.size()) {
            Record &record = s.records[s.recorded++];
            record = {freer, secrets, file, size, {}, 0};
            record.depth = backtrace(record.frames.data(), most_frames);
        }
        watching = true;
    }
    std::free(static_cast<unsigned char *>(pointer) - header);
}

void *crypto_malloc(std::size_t size, const char * /*file*/, int /*line*/)
{
    return size == 0 ? nullptr : allocate(size);
}

void crypto_free(void *pointer, const char *file, int /*line*/)
{
    release(pointer, heap_watch::Freer::library, file);
}

// A block that moves is a block freed with what it held.
void *crypto_realloc(void *pointer, std::size_t size, const char *file, int line)
{
    if (pointer == nullptr)
        return crypto_malloc(size, file, line);
    if (size == 0) {
        crypto_free(pointer, file, line);
        return nullptr;
    }
    void *moved = allocate(size);
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, pointer, std::min(size, size_of(pointer)));
    crypto_free(pointer, file, line);
    return moved;
}

void *cpp_new(std::size_t size)
{
    void *block = allocate(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

}  // namespace

// The C heap of the test's copy of the clearing allocator: a block that it frees is read as
// libcrypto's once the allocator has cleared it, and its size is the one asked for.
extern "C" void *heap_watch_malloc(std::size_t size)
{
    return allocate(size);
}

extern "C" void heap_watch_free(void *pointer)
{
    release(pointer, heap_watch::Freer::library, nullptr);
}

extern "C" std::size_t heap_watch_usable_size(void *pointer)
{
    return size_of(pointer);
}

// The C++ heap, replaced for the whole binary.
void *operator new(std::size_t size)
{
    return cpp_new(size);
}
void *operator new[](std::size_t size)
{
    return cpp_new(size);
}
void *operator new(std::size_t size, const std::nothrow_t & /*tag*/) noexcept
{
    return allocate(size == 0 ? 1 : size);
}
void *operator new[](std::size_t size, const std::nothrow_t & /*tag*/) noexcept
{
    return allocate(size == 0 ? 1 : size);
}
void operator delete(void *pointer) noexcept
{
    release(pointer, heap_watch::Freer::cpp, nullptr);
}
void operator delete[](void *pointer) noexcept
{
    release(pointer, heap_watch::Freer::cpp, nullptr);
}
void operator delete(void *pointer, std::size_t /*size*/) noexcept
{
    release(pointer, heap_watch::Freer::cpp, nullptr);
}
void operator delete[](void *pointer, std::size_t /*size*/) noexcept
{
    release(pointer, heap_watch::Freer::cpp, nullptr);
}
void operator delete(void *pointer, const std::nothrow_t & /*tag*/) noexcept
{
    release(pointer, heap_watch::Freer::cpp, nullptr);
}
void operator delete[](void *pointer, const std::nothrow_t & /*tag*/) noexcept
{
    release(pointer, heap_watch::Freer::cpp, nullptr);
}

namespace heap_watch {

namespace {

// The first backtrace loads the unwinder, which must not happen inside a watch.
void load_unwinder()
{
    std::array<void *, 4> frames{};
    (void)backtrace(frames.data(), static_cast<int>(frames.size()));
}

}  // namespace

bool install()
{
    load_unwinder();
    return CRYPTO_set_mem_functions(crypto_malloc, crypto_realloc, crypto_free) == 1;
}

bool install_beneath(bool (*use)())
{
    load_unwinder();
    return use();
}

void add_secret(const std::string &name, const std::vector<unsigned char> &bytes, bool reversed)
{
    State &s = state();
    s.patterns.emplace_back(s.names.size(), bytes);
    if (reversed)
        s.patterns.emplace_back(s.names.size(),
                                std::vector<unsigned char>(bytes.rbegin(), bytes.rend()));
    s.names.push_back(name);
}

void start()
{
    State &s = state();
    s.filter.assign((std::size_t{1} << filter_bits) / 64, 0);
    s.windows.clear();
    for (const auto &[secret, pattern] : s.patterns) {
        const std::size_t length = std::min(window_bytes, pattern.size());
        for (std::size_t at = 0; at + length <= pattern.size() && length >= key_bytes; ++at) {
            const unsigned char *window = pattern.data() + at;
            // A run of one byte (zeros, say) is no sign of a secret.
            if (std::all_of(window, window + length, [&](unsigned char c) { return c == *window; }))
                continue;
            const std::uint64_t key = key_at(window);
            const std::size_t slot = filter_slot(key);
            s.filter[slot / 64] |= std::uint64_t{1} << (slot % 64);
            s.windows.emplace(key, Window{secret, window, length});
        }
    }
    s.recorded = 0;
    s.read_cpp = 0;
    s.read_library = 0;
    watching = true;
}

void stop()
{
    watching = false;
}

std::vector<Found> found()
{
    const State &s = state();
    std::vector<Found> all;
    for (std::size_t k = 0; k < s.recorded; ++k) {
        const Record &record = s.records[k];
        std::string secrets;
        for (std::size_t secret = 0; secret < s.names.size(); ++secret)
            if (((record.secrets >> secret) & 1U) != 0)
                secrets += (secrets.empty() ? "" : ", ") + s.names[secret];
        all.push_back(
            {record.freer, secrets, record.file == nullptr ? "" : record.file, record.size,
             std::vector<void *>(record.frames.begin(), record.frames.begin() + record.depth)});
    }
    return all;
}

long blocks_read(Freer freer)
{
    return freer == Freer::cpp ? state().read_cpp : state().read_library;
}

}  // namespace heap_watch
