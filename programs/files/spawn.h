#ifndef IBS_FILES_SPAWN_H
#define IBS_FILES_SPAWN_H

// Another program run to its end: as ibs-git runs git config, nothing on its standard input,
// all that it writes on its standard output read, its standard error left as the caller's;
// or as ibs runs ibs-enrol, with the caller's standard streams; or one that the process
// becomes, as ibs-git becomes gpgsm. Only POSIX systems run one (posix/spawn.cpp); Windows'
// half (windows/spawn.cpp) refuses.

#include <ibs.h>

#include <cstddef>
#include <string>
#include <vector>

// Runs argv, whose first word is found on PATH, with the caller's environment, and waits for
// its end: output gets what it wrote, status its exit status (-1 when it did not exit, killed
// by a signal say). Fails, with what (the program as a person calls it) in the reason, when
// it cannot be started, or its output cannot be read or holds more than most bytes.
ibs_status run_for_output(const char *const argv[], const std::string &what, std::size_t most,
                          std::string &output, int &status, ibs_error &error);

// Runs the program named name that stands in the folder of the running program's own
// executable, with args after its name, the caller's environment and standard streams, and
// waits for its end: status gets its exit status (-1 when it did not exit). Fails, with the
// reason in error, when the own executable cannot be found (Linux's /proc/self/exe tells it),
// the program is not there, or it cannot be started.
ibs_status run_beside(const std::string &name, const std::vector<std::string> &args, int &status,
                      ibs_error &error);

// Becomes the program that argv names, found on PATH, with the caller's environment and
// every descriptor that is not close-on-exec: as ibs-git hands a signature that is not the
// profile's to gpgsm. Returns only when it cannot, missing true when no such program is on
// PATH (Windows' half: always). IBS_FAILURE, with the reason.
ibs_status become_program(const std::vector<std::string> &argv, bool &missing, ibs_error &error);

#endif
