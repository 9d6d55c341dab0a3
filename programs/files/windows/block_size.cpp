// The system's half of block_size.h on Windows: the C runtime's _msize.

#include "programs/files/block_size.h"

#include <malloc.h>

std::size_t block_size(void *block)
{
    return _msize(block);
}
