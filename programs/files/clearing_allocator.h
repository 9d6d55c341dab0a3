#ifndef IBS_FILES_CLEARING_ALLOCATOR_H
#define IBS_FILES_CLEARING_ALLOCATOR_H

// libcrypto's decoders and encoders free copies of the keys they read and write (an
// authority's d, p and q among them) without clearing them, in buffers that never reach
// their caller. A program that handles secrets gives libcrypto this allocator, whose free and
// realloc clear every block before it goes back to the C heap; the library leaves that choice
// to its programs.
//
// Call it first in main: libcrypto takes an allocator only before its first allocation. False
// when libcrypto refused it, a fault in the program's start.
bool use_clearing_allocator();

#endif
