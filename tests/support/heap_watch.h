#ifndef IBS_TESTS_IBS_HEAP_WATCH_H
#define IBS_TESTS_IBS_HEAP_WATCH_H

// Watches every block that goes back to the heap, the C++ code's (this binary replaces
// operator new and delete) and libcrypto's, and notes each that still holds bytes of a known
// secret when it is freed, with the calls that freed it. libcrypto's blocks are watched
// either as its allocator, which clears nothing, or beneath the program's allocator that
// clears, whose copy in the test calls heap_watch_malloc, heap_watch_free and
// heap_watch_usable_size for the C heap's malloc, free and malloc_usable_size: then a block
// is read once that allocator has given it back. A block is read whole, as its owner filled
// it: the watch keeps its size.

#include <cstddef>
#include <string>
#include <vector>

namespace heap_watch {

// Gives libcrypto the watching allocator, which clears nothing. It must come before the
// library allocates anything: false when the library refused it.
bool install();

// Gives libcrypto the program's allocator, through use (its copy whose heap is the watch's),
// and watches beneath it: false when the library refused it.
bool install_beneath(bool (*use)());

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

// What the last watch found, and how many blocks it read of each freer.
std::vector<Found> found();
long blocks_read(Freer freer);

}  // namespace heap_watch

#endif
