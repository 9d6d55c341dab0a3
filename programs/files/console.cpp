#include "programs/files/console.h"

bool print_out(const std::string &text)
{
    const ConsoleWrite console = write_console(stdout, text);
    if (console != ConsoleWrite::no_console)
        return console == ConsoleWrite::written;
    return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
}

void print_error(const std::string &line)
{
    if (write_console(stderr, line) == ConsoleWrite::no_console)
        (void)std::fprintf(stderr, "%s", line.c_str());
}
