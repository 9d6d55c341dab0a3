#ifndef IBS_FILES_TERMINAL_H
#define IBS_FILES_TERMINAL_H

// The terminal that a passphrase is typed on: the process's controlling terminal (/dev/tty)
// on POSIX systems, the console (CONIN$ and CONOUT$) on Windows, whatever standard input
// is. Each system's half is its own (files/posix/terminal.cpp, files/windows/terminal.cpp).

#include "core/bytes.h"

#include <string>

// True when the process has a controlling terminal that it can open.
bool have_terminal();

// Writes prompt, reads a line with echo off, restores the terminal on every path (SIGINT
// included: the terminal is restored and the signal then ends the process as it would
// have), and writes the line end that the user's Enter did not echo. The line may be empty;
// false, with why set to a one-line reason, when the terminal cannot be used.
bool type_on_terminal(const std::string &prompt, Bytes &line, std::string &why);

#endif
