/*
 * Prints text through the console where there is one and through stdio otherwise, and makes file
 * names fit to print.
 */
#include "programs/files/console.h"

#include "core/text.h"

std::string shown_name(const std::string &name)
{
    // escape_text writes no colon of its own, so each one left is the name's.
    const std::string text = escape_text(name);
    // The name "a:b" comes out as "a\x3ab".
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        out += c == ':' ? std::string("\\x3a") : std::string(1, c);
    return out;
}

bool print_out(const std::string &text)
{
    // A failed console write is not tried again through stdio, which could repeat text.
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
