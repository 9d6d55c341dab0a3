// The system's half of secrecy.h on POSIX systems other than Linux, which have no call
// that makes a process non-dumpable: its core size 0, soft and hard.

#include "programs/files/secrecy.h"

#include "programs/files/descriptor.h"

#include <sys/resource.h>

#include <cerrno>

ibs_status keep_out_of_core_dumps(ibs_error &error)
{
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0)
        return refuse(error, IBS_FAILURE,
                      system_reason("cannot keep secrets out of core dumps", errno));
    return IBS_OK;
}
