#include "programs/files/clearing_allocator.h"

#include "programs/files/block_size.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// As libcrypto's own: no block for zero bytes.
void *clearing_malloc(std::size_t size, const char * /*file*/, int /*line*/)
{
    return size == 0 ? nullptr : std::malloc(size);
}

void clearing_free(void *block, const char * /*file*/, int /*line*/)
{
    if (block == nullptr)
        return;
    OPENSSL_cleanse(block, block_size(block));
    std::free(block);
}

// The C heap's realloc gives the old block back uncleared when it moves: a new block, the
// bytes copied, and the old one cleared and freed. On failure the old block is left as it
// was, as realloc leaves it.
void *clearing_realloc(void *block, std::size_t size, const char *file, int line)
{
    if (block == nullptr)
        return clearing_malloc(size, file, line);
    if (size == 0) {
        clearing_free(block, file, line);
        return nullptr;
    }
    void *moved = std::malloc(size);
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, block, std::min(size, block_size(block)));
    clearing_free(block, file, line);
    return moved;
}

}  // namespace

bool use_clearing_allocator()
{
    return CRYPTO_set_mem_functions(clearing_malloc, clearing_realloc, clearing_free) == 1;
}

void *clearing_heap_malloc(std::size_t size)
{
    // The C library's malloc(0) may give a block; a caller of malloc takes either.
    return std::malloc(size);
}

void clearing_heap_free(void *block)
{
    clearing_free(block, nullptr, 0);
}

void *clearing_heap_realloc(void *block, std::size_t size)
{
    return clearing_realloc(block, size, nullptr, 0);
}

void *clearing_heap_calloc(std::size_t count, std::size_t size)
{
    return std::calloc(count, size);
}

char *clearing_heap_strdup(const char *text)
{
    const std::size_t size = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(std::malloc(size));
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return copy;
}
