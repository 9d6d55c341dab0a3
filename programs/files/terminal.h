#ifndef IBS_FILES_TERMINAL_H
#define IBS_FILES_TERMINAL_H

// The terminal that a passphrase is typed on: the process's controlling terminal (/dev/tty)
// on POSIX systems, the console (CONIN$ and CONOUT$) on Windows, whatever standard input
// is. Each system's half is its own (files/posix/terminal.cpp, files/windows/terminal.cpp).

#include "core/bytes.h"
#include "programs/files/error.h"

#include <string>

// True when the process has a controlling terminal that it can open.
bool have_terminal();

// Writes prompt, reads a line with echo off, restores the terminal on every path (SIGINT
// included: the terminal is restored and the signal then ends the process as it would
// have), and writes the line end that the user's Enter did not echo. The line may be empty.
// IBS_FAILURE, with a one-line reason in error, when there is no terminal or it cannot be
// used; IBS_INVALID_ARGUMENT when what was typed cannot be a passphrase (longer than 64 KiB,
// or on Windows not valid Unicode).
ibs_status type_on_terminal(const std::string &prompt, Bytes &line, ibs_error &error);

// Writes text, lines for the person, on the terminal too: a program whose standard error
// its caller keeps to itself (git keeps its signer's) still tells the person why it failed.
// Nothing when there is no terminal, or standard error is one already (the lines would show
// twice), or it cannot be written; on Windows nothing at all, as no such program runs there.
void tell_terminal(const std::string &text);

#endif
