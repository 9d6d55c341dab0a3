/*
 * Leaves all work to run_console, whose result becomes the exit status.
 */
#include "demo/app/console.h"

int main()
{
    return run_console();
}
