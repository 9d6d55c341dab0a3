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
#include "programs/files/error.h"

#include <string>

enum class Secrecy { public_file, secret_file };

// Returns IBS_OK, or another status with a one-line reason (without NAME) in error:
// IBS_INVALID_ARGUMENT when NAME's last component is empty, . or .., which only a folder
// can be; IBS_FAILURE for what the system refuses or cannot do, an existing NAME that is
// not to be replaced included.
ibs_status put_file(const std::string &name, const Bytes &content, Secrecy secrecy, bool replace,
                    ibs_error &error);

// Removes a file that this call put in place (setup's first file when its second fails),
// and syncs its folder. IBS_FAILURE when the system cannot remove it or sync its folder;
// on POSIX systems, which split NAME first, IBS_INVALID_ARGUMENT as for put_file.
ibs_status remove_file(const std::string &name, ibs_error &error);

#endif
