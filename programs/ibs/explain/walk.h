#ifndef IBS_EXPLAIN_WALK_H
#define IBS_EXPLAIN_WALK_H

// ibs explain: Shamir's identity-based signature walked through number by number, for a
// reader learning it. The parts, in order:
//   1. the first demonstration's run, on a key built by hand from two fresh primes;
//   2. the second's, on a key pair from the library's key generation;
//   3. the forgery that the second run's e = 3 allows, from its public n, e and i alone;
//   4. the same attempt under the ibs profile, refused, what each of its verifier's checks
//      does with it, and the zero signature, refused by the range check.
// Each part computes with the demonstration's and the profile's own functions, prints
// every number in full, and ends each step it checks with a verdict.

#include "demo/signature/demonstrations.h"
#include "programs/ibs/explain/page.h"

#include <cstdint>

// What one part hands on to a later one.
struct Walk {
    // The second demonstration's run: the forger takes its public n, e and i.
    DemoRun generated;
};

// The title, and where the numbers come from: the seed, or fresh (seed is nullptr).
void walk_opening(Page &page, const std::uint64_t *seed);

using WalkPart = void (*)(Walk &walk, Page &page);
void walk_built_key(Walk &walk, Page &page);
void walk_generated_key(Walk &walk, Page &page);
void walk_forgery(Walk &walk, Page &page);
void walk_profile(Walk &walk, Page &page);

constexpr WalkPart walk_parts[] = {walk_built_key, walk_generated_key, walk_forgery, walk_profile};

// The last line: whether every verdict came out as the walk says.
void walk_closing(Page &page);

#endif
