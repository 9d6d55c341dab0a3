// The system's half of block_size.h on macOS: malloc_size.

#include "programs/files/block_size.h"

#include <malloc/malloc.h>

std::size_t block_size(void *block)
{
    return malloc_size(block);
}
