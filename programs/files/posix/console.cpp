// The system's half of console.h on POSIX systems, whose terminals take UTF-8 bytes as
// they are: every stream is written through stdio.

#include "programs/files/console.h"

#include <unistd.h>

ConsoleWrite write_console(std::FILE * /*stream*/, const std::string & /*text*/)
{
    return ConsoleWrite::no_console;
}

bool error_is_terminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}
