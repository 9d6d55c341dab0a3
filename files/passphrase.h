#ifndef IBS_FILES_PASSPHRASE_H
#define IBS_FILES_PASSPHRASE_H

// Passphrases: from a file, or typed on the process's controlling terminal (/dev/tty; on
// Windows the console, CONIN$ and CONOUT$), whatever standard input is. Each function
// returns true, or sets why to a one-line reason and returns false. An empty passphrase is
// refused.

#include "profile/bytes.h"

#include <string>

// The file's bytes up to its first LF, less a CR just before it.
bool read_passphrase_file(const std::string &name, Bytes &passphrase, std::string &why);

// True when the process has a controlling terminal that it can open.
bool have_terminal();

// Writes prompt to the terminal and reads the passphrase typed there (see type_on_terminal).
bool ask_passphrase(const std::string &prompt, Bytes &passphrase, std::string &why);

// Each system's terminal: writes prompt, reads a line with echo off, restores the terminal
// on every path (SIGINT included: the terminal is restored and the signal then ends the
// process as it would have), and writes the line end that the user's Enter did not echo.
// The line may be empty.
bool type_on_terminal(const std::string &prompt, Bytes &line, std::string &why);

// Asks "New passphrase for FILE: " and "Repeat the new passphrase: ", and refuses two that
// differ. file is the name as it may be printed (already escaped).
bool ask_new_passphrase(const std::string &file, Bytes &passphrase, std::string &why);

#endif
