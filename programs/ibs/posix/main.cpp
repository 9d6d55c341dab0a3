/*
 * Hands the arguments unchanged to run_ibs, whose result becomes the process's exit status.
 */
#include "programs/ibs/commands.h"

int main(int argc, char **argv)
{
    return run_ibs(argc, argv);
}
