/*
 * Hands the program's arguments to run_ibs and returns its status.
 */
#include "command/commands.h"

int main(int argc, char **argv)
{
    return run_ibs(argc, argv);
}
