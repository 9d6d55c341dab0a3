#ifndef IBS_FILES_EXIT_H
#define IBS_FILES_EXIT_H

// The programs' exit statuses, in the order of how badly a call went: a call with several
// files ends with the worst of theirs. A header of its own, for the programs' mains too.
enum class Exit {
    done = 0,    // done, every signature good
    bad = 1,     // a bad signature; for ibs explain, a verdict that did not come out as said
    failed = 2,  // anything else
};

constexpr int exit_code(Exit status)
{
    return static_cast<int>(status);
}

#endif
