#ifndef IBS_FILES_OUTPUT_H
#define IBS_FILES_OUTPUT_H

// Putting an output file in place so that a failure or a crash never leaves a partial file:
// the temporary file .NAME.XXXXXX beside NAME is created exclusively (mode 0600 from its
// creation for a secret), written and synced; then it is linked to NAME without replacing an
// existing NAME (link, or renameat2 with RENAME_NOREPLACE), or renamed over it when replace
// is set, and the folder is synced. On any failure the temporary file is removed and NAME
// is left as it was. A name of "-" writes content to standard output instead. Each
// system's half is its own (files/posix/output.cpp, files/windows/output.cpp): Windows does
// the same with its own calls.

#include "core/bytes.h"

#include <string>

enum class Secrecy { public_file, secret_file };

// Returns true, or sets why to a one-line reason (without NAME) and returns false.
bool put_file(const std::string &name, const Bytes &content, Secrecy secrecy, bool replace,
              std::string &why);

// Removes a file that this call put in place (setup's first file when its second fails),
// and syncs its folder.
bool remove_file(const std::string &name, std::string &why);

#endif
