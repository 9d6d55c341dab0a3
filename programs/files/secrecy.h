#ifndef IBS_FILES_SECRECY_H
#define IBS_FILES_SECRECY_H

// Keeping a program's secrets (keys, passphrases) out of core dumps: a command that reads or
// makes one calls this first. Each system's half is its own: linux/secrecy.cpp makes the
// process non-dumpable (prctl PR_SET_DUMPABLE 0, which also keeps other processes of the user
// from reading its memory) and sets its core size to 0; posix/secrecy.cpp sets the core size
// to 0 alone; windows/secrecy.cpp does nothing, since Windows has no call that keeps one
// process out of its crash dumps short of changing the user's settings.

#include "programs/files/error.h"

// The process made to dump no core from now on, for as long as it runs. IBS_FAILURE when the
// system refuses: a command then goes no further.
ibs_status keep_out_of_core_dumps(ibs_error &error);

#endif
