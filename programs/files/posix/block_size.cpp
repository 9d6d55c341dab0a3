// The system's half of block_size.h on POSIX systems: malloc_usable_size.

#include "programs/files/block_size.h"

#include <malloc.h>

std::size_t block_size(void *block)
{
    return malloc_usable_size(block);
}
