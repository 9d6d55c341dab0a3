#include "programs/ibs/commands.h"

#include "programs/ibs/common.h"
#include "programs/ibs/explain/page.h"
#include "programs/ibs/explain/seeded.h"
#include "programs/ibs/explain/walk.h"

#include <cstdint>
#include <string>

const CommandLine explain_line = {
    "explain",
    "Walks through Shamir's identity-based signature number by number: the\n"
    "demonstration's two runs, the forgery that its e = 3 allows, and why the same\n"
    "attempt fails under the ibs profile. Every run draws fresh numbers.\n",
    {
        {option::seed, "--seed", 0, "N",
         "repeat a walk: its numbers come from N, a whole\nnumber below 2^64, and are not random"},
    },
    "Exit status: 0 every verdict came out as the walk says, 1 one did not,\n"
    "2 anything else.\n",
    0,
    0,
};

namespace {

// A seed: decimal digits, at most 2^64 - 1.
bool read_seed(const std::string &text, std::uint64_t &seed)
{
    // Twenty digits is the length of 2^64 - 1, so a longer text is refused even when it only has
    // leading zeros.
    if (text.empty() || text.size() > 20)
        return false;
    seed = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, which would wrap silently: after 1844674407370955161 a
        // digit 5 gives the limit 1844674407370955161 and passes, a digit 6 gives
        // 1844674407370955160 and is refused.
        if (seed > (UINT64_MAX - digit) / 10)
            return false;
        seed = seed * 10 + digit;
    }
    return true;
}

// A failure of the walk, said as explain's own.
Failure walk_failure(const std::string &why, Exit status = Exit::failed)
{
    return failure_of(status, explain_line.name, why);
}

}  // namespace

Failure run_explain(const Options &options)
{
    std::uint64_t seed = 0;
    const bool seeded = options.has(option::seed);
    if (seeded && !read_seed(options.value(option::seed), seed))
        return usage_failure(explain_line,
                             "--seed takes a whole number from 0 to 18446744073709551615");
    // Held until the walk is done; the generator must be in place before its first number.
    SeededGenerator generator;
    if (seeded && !use_seeded_generator(seed, generator))
        return walk_failure("cannot seed the library's random generator");

    // Each part is printed as soon as it is done: the profile's key takes a moment.
    Page page;
    Walk walk;
    walk_opening(page, seeded ? &seed : nullptr);
    for (const WalkPart part : walk_parts) {
        part(walk, page);
        if (Failure failure = write_out(page.text))
            return failure;
        page.text.clear();
        if (!page.failed.empty())
            return walk_failure("cannot compute " + page.failed);
    }
    walk_closing(page);
    if (Failure failure = write_out(page.text))
        return failure;
    Failure wrong;
    for (const std::string &line : page.wrong)
        add_failure(wrong, walk_failure(line, Exit::bad));
    return wrong;
}
