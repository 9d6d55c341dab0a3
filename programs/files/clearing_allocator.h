#ifndef IBS_FILES_CLEARING_ALLOCATOR_H
#define IBS_FILES_CLEARING_ALLOCATOR_H

#include <cstddef>

// libcrypto's decoders and encoders free copies of the keys they read and write (an
// authority's d, p and q among them) without clearing them, in buffers that never reach
// their caller. A program that handles secrets gives libcrypto this allocator, whose free and
// realloc clear every block before it goes back to the C heap; the library leaves that choice
// to its programs.
//
// Call it first in main: libcrypto takes an allocator only before its first allocation. False
// when libcrypto refused it, a fault in the program's start.
bool use_clearing_allocator();

// The same heap for another C library that takes its allocator (libcurl's curl_global_init_mem,
// whose buffers hold what a program sends and receives: a token, a user key): malloc, free,
// realloc, calloc and strdup as the C library's, every block cleared before it goes back.
void *clearing_heap_malloc(std::size_t size);
void clearing_heap_free(void *block);
void *clearing_heap_realloc(void *block, std::size_t size);
void *clearing_heap_calloc(std::size_t count, std::size_t size);
char *clearing_heap_strdup(const char *text);

#endif
