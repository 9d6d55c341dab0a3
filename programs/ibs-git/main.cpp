/*
 * Hands the command line to run_ibs_git, whose result is the exit status.
 */
#include "programs/ibs-git/git.h"

int main(int argc, char **argv)
{
    return run_ibs_git(argc, argv);
}
