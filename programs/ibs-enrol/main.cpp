/*
 * Installs the clearing allocator, starts libcurl, then runs the client; if either setup step
 * fails, the command line is never read.
 */
#include "programs/files/clearing_allocator.h"
#include "programs/files/exit.h"
#include "programs/ibs-enrol/enrol.h"
#include "programs/ibs-enrol/https.h"

#include <cstdio>

int main(int argc, char **argv)
{
    // Before libcrypto, and libcurl over it, allocate anything: what they free is cleared.
    if (!use_clearing_allocator()) {
        (void)std::fputs("ibs: libcrypto refused the allocator that clears what it frees\n",
                         stderr);
        return exit_code(Exit::failed);
    }
    if (!start_https()) {
        (void)std::fputs("ibs: enrol: cannot start libcurl\n", stderr);
        return exit_code(Exit::failed);
    }
    // Kept until libcurl is cleaned up, so a failed enrolment takes the same way out as a good
    // one.
    const int status = run_enrol_client(argc, argv);
    stop_https();
    return status;
}
