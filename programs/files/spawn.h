#ifndef IBS_FILES_SPAWN_H
#define IBS_FILES_SPAWN_H

// Another program run to its end, as ibs-git runs git config: nothing on its standard input,
// all that it writes on its standard output read, its standard error left as the caller's.
// Only POSIX systems have a half (posix/spawn.cpp): no Windows program runs another.

#include <ibs.h>

#include <cstddef>
#include <string>

// Runs argv, whose first word is found on PATH, with the caller's environment, and waits for
// its end: output gets what it wrote, status its exit status (-1 when it did not exit, killed
// by a signal say). Fails, with what (the program as a person calls it) in the reason, when
// it cannot be started, or its output cannot be read or holds more than most bytes.
ibs_status run_for_output(const char *const argv[], const std::string &what, std::size_t most,
                          std::string &output, int &status, ibs_error &error);

#endif
