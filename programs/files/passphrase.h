#ifndef IBS_FILES_PASSPHRASE_H
#define IBS_FILES_PASSPHRASE_H

// Passphrases: from a file, or typed on the terminal (terminal.h), whatever standard input
// is. Each function returns IBS_OK, or another status with a one-line reason in error. An
// empty passphrase is refused, with IBS_INVALID_ARGUMENT and a reason that says what to give
// instead, which depends on what the passphrase is for.

#include "core/bytes.h"
#include "programs/files/error.h"
#include "programs/files/terminal.h"

#include <string>

// What a passphrase is for: an encrypted file that is read, or a new one to write.
enum class PassphraseUse { open_file, new_file };

// The file's bytes up to its first LF, less a CR just before it. read_small_file's statuses
// (IBS_FAILURE, IBS_MALFORMED), or IBS_INVALID_ARGUMENT for an empty passphrase.
ibs_status read_passphrase_file(const std::string &name, PassphraseUse use, Bytes &passphrase,
                                ibs_error &error);

// Writes prompt to the terminal and reads the passphrase typed there: type_on_terminal's
// statuses (IBS_FAILURE, IBS_INVALID_ARGUMENT), or IBS_INVALID_ARGUMENT for an empty one.
ibs_status ask_passphrase(const std::string &prompt, PassphraseUse use, Bytes &passphrase,
                          ibs_error &error);

// Asks "New passphrase for FILE: " and "Repeat the new passphrase: ": ask_passphrase's
// statuses, or IBS_INVALID_ARGUMENT for two that differ. file is the name as it may be
// printed (already escaped).
ibs_status ask_new_passphrase(const std::string &file, Bytes &passphrase, ibs_error &error);

#endif
