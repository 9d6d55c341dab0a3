#ifndef IBS_FILES_PASSPHRASE_H
#define IBS_FILES_PASSPHRASE_H

// Passphrases: from a file, or typed on the terminal (terminal.h), whatever standard input
// is. Each function returns true, or sets why to a one-line reason and returns false. An
// empty passphrase is refused.

#include "core/bytes.h"
#include "programs/files/terminal.h"

#include <string>

// The file's bytes up to its first LF, less a CR just before it.
bool read_passphrase_file(const std::string &name, Bytes &passphrase, std::string &why);

// Writes prompt to the terminal and reads the passphrase typed there (see type_on_terminal).
bool ask_passphrase(const std::string &prompt, Bytes &passphrase, std::string &why);

// Asks "New passphrase for FILE: " and "Repeat the new passphrase: ", and refuses two that
// differ. file is the name as it may be printed (already escaped).
bool ask_new_passphrase(const std::string &file, Bytes &passphrase, std::string &why);

#endif
