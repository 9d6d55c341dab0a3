#ifndef IBS_TESTS_IBS_HEAP_WATCH_H
#define IBS_TESTS_IBS_HEAP_WATCH_H

// Watches every block that goes back to the heap, the C++ code's (this binary replaces
// operator new and delete) and libcrypto's (through the allocator it is given), and notes
// each that still holds bytes of a known secret when it is freed, with the calls that freed
// it. A block is read whole, as its owner filled it: the allocators keep its size.

#include <cstddef>
#include <string>
#include <vector>

namespace heap_watch {

// Gives libcrypto the watching allocator. It must come before the library allocates anything:
// false when the library refused it.
bool install();

// A secret to look for, by any 16 bytes of it in a row (all of it, when it is shorter), also
// backwards when reversed is set: a number's words lie in memory least significant first.
void add_secret(const std::string &name, const std::vector<unsigned char> &bytes, bool reversed);

enum class Freer { cpp, library };

struct Found {
    Freer freer;
    std::string secrets;  // the names of those it holds, separated by ", "
    std::string file;     // libcrypto's free: the file that its caller names
    std::size_t size;
    std::vector<void *> frames;  // the return addresses of the calls that freed it
};

// Notes the blocks freed between start and stop.
void start();
void stop();

// What the last watch found, and how many blocks it read.
std::vector<Found> found();
long blocks_read();

}  // namespace heap_watch

#endif
