#ifndef IBS_DEMO_TESTS_FIXED_SEED_H
#define IBS_DEMO_TESTS_FIXED_SEED_H

// Seeds libcrypto's random generators from a fixed sequence instead of the operating
// system, so that a process and every child forked from it draw the same primes, keys and
// nonces, and so make the same allocations. Must be called before the first random number.
// Returns false when the library does not take the seed source.
bool use_fixed_seed();

// Gives back what use_fixed_seed holds, so that the library's cleanup can free it all.
void release_fixed_seed();

#endif
