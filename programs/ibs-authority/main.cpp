#include "programs/files/clearing_allocator.h"
#include "programs/files/exit.h"
#include "programs/ibs-authority/commands.h"

#include <cstdio>

int main(int argc, char **argv)
{
    // Before libcrypto allocates anything: the copies of keys that it frees are cleared.
    if (!use_clearing_allocator()) {
        (void)std::fputs(
            "ibs-authority: libcrypto refused the allocator that clears what it frees\n", stderr);
        return exit_code(Exit::failed);
    }
    return run_ibs_authority(argc, argv);
}
