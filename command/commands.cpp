#include "command/commands.h"

int run_ibs(int /*argc*/, char ** /*argv*/)
{
    return 2;
}
