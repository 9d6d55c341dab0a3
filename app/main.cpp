/*
 * Makes the result of run_console the exit status of the process.
 */
#include "app/console.h"

int main()
{
    return run_console();
}
