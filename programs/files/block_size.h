#ifndef IBS_FILES_BLOCK_SIZE_H
#define IBS_FILES_BLOCK_SIZE_H

// The whole of a block as the C heap gave it, which may be more than was asked for: the
// clearing allocator clears all of it, so that what an owner wrote in the rest is cleared
// too. Each system's half is its own: posix/block_size.cpp with malloc_usable_size,
// macos/block_size.cpp with malloc_size, windows/block_size.cpp with _msize.

#include <cstddef>

std::size_t block_size(void *block);

#endif
