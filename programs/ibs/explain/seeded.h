#ifndef IBS_EXPLAIN_SEEDED_H
#define IBS_EXPLAIN_SEEDED_H

// A repeatable walk: for the rest of the process, every random number that libcrypto
// draws (primes, key pairs, nonces, blinding) comes from a stream fixed by a seed instead
// of the operating system. The numbers are then not random at all: for showing, never for
// keys.
//
// The stream stands in for the library's generators themselves, not only for their seed
// source: the library's own generators mix the addresses of their instances into what
// they draw, and those change from one process to the next.

#include "core/owned.h"

#include <cstdint>

// The providers that the seeded generator needs, held for as long as it is used.
struct SeededGenerator {
    ProviderPtr seeded;
    // Loading a provider by hand stops the library from loading its default one itself.
    ProviderPtr builtin;
};

// Must be called before the process draws its first random number; false when the library
// does not take the generator.
bool use_seeded_generator(std::uint64_t seed, SeededGenerator &generator);

#endif
