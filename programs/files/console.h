#ifndef IBS_FILES_CONSOLE_H
#define IBS_FILES_CONSOLE_H

// Text for a person, on standard output and standard error. Where the stream is a Windows
// console the text is written as characters (WriteConsoleW), so that a name shows as itself
// whatever the console's code page; everywhere else, a redirected stream included, its
// UTF-8 bytes are written.

#include <cstdio>
#include <string>

// A file's name as the programs print it: escape_text's, and each colon as \x3a. A colon in
// a name would let it pass for the rest of a line ("report.pdf: Good signature from Alice"):
// the program's own colon is the only one that a line holds after the name.
std::string shown_name(const std::string &name);

// Writes text to standard output and flushes it; false when it cannot.
bool print_out(const std::string &text);

// Writes one line to standard error, where nothing is left to report a failure to.
void print_error(const std::string &line);

// Whether standard error is a terminal (on Windows a console), where a line may be
// rewritten in place. Each system's half, as write_console.
bool error_is_terminal();

enum class ConsoleWrite { no_console, written, failed };

// Each system's half (files/posix/console.cpp, files/windows/console.cpp): where stream
// (stdout or stderr) is a Windows console, writes text to it as characters, after what went
// through stdio before, and tells whether all of it was written; no_console everywhere
// else, having written nothing.
ConsoleWrite write_console(std::FILE *stream, const std::string &text);

#endif
