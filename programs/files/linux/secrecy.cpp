// The system's half of secrecy.h on Linux: the process non-dumpable, and its core size 0.

#include "programs/files/secrecy.h"

#include "programs/files/descriptor.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>

ibs_status keep_out_of_core_dumps(ibs_error &error)
{
    // Non-dumpable, a core is not written even where the core size is raised again or the
    // system pipes cores to a program of its own, which may ignore that size.
    const rlimit none{0, 0};
    if (::prctl(PR_SET_DUMPABLE, 0UL, 0UL, 0UL, 0UL) != 0 || ::setrlimit(RLIMIT_CORE, &none) != 0)
        return refuse(error, IBS_FAILURE,
                      system_reason("cannot keep secrets out of core dumps", errno));
    return IBS_OK;
}
