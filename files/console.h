#ifndef IBS_FILES_CONSOLE_H
#define IBS_FILES_CONSOLE_H

// Text for a person, on standard output and standard error. Where the stream is a Windows
// console the text is written as characters (WriteConsoleW), so that a name shows as itself
// whatever the console's code page; everywhere else, a redirected stream included, its
// UTF-8 bytes are written.

#include <string>

// Writes text to standard output and flushes it; false when it cannot.
bool print_out(const std::string &text);

// Writes one line to standard error, where nothing is left to report a failure to.
void print_error(const std::string &line);

#endif
