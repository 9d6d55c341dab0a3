// The system's half of secrecy.h on Windows: nothing to do. A crash dump is Windows Error
// Reporting's, kept or not by the user's settings (LocalDumps, WerAddExcludedApplication),
// which a program has no business changing for the user; no call keeps one process out.

#include "programs/files/secrecy.h"

ibs_status keep_out_of_core_dumps(ibs_error & /*error*/)
{
    return IBS_OK;
}
