// The C++ heap, replaced for the whole program: every block is cleared before it goes back.
// The JSON parser keeps copies of what it reads (its token's text among them) in containers
// of its own choosing, and the answer that it reads holds the user key in the clear.

#include "programs/files/clearing_allocator.h"

#include <cstddef>
#include <new>

namespace {

void *allocate(std::size_t size) noexcept
{
    return clearing_heap_malloc(size == 0 ? 1 : size);
}

void *allocate_or_throw(std::size_t size)
{
    void *block = allocate(size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

}  // namespace

void *operator new(std::size_t size)
{
    return allocate_or_throw(size);
}
void *operator new[](std::size_t size)
{
    return allocate_or_throw(size);
}
void *operator new(std::size_t size, const std::nothrow_t & /*tag*/) noexcept
{
    return allocate(size);
}
void *operator new[](std::size_t size, const std::nothrow_t & /*tag*/) noexcept
{
    return allocate(size);
}
void operator delete(void *block) noexcept
{
    clearing_heap_free(block);
}
void operator delete[](void *block) noexcept
{
    clearing_heap_free(block);
}
void operator delete(void *block, std::size_t /*size*/) noexcept
{
    clearing_heap_free(block);
}
void operator delete[](void *block, std::size_t /*size*/) noexcept
{
    clearing_heap_free(block);
}
void operator delete(void *block, const std::nothrow_t & /*tag*/) noexcept
{
    clearing_heap_free(block);
}
void operator delete[](void *block, const std::nothrow_t & /*tag*/) noexcept
{
    clearing_heap_free(block);
}
