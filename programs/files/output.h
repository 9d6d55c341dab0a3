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
#include "programs/files/folder.h"

#include <string>

enum class Secrecy { public_file, secret_file };

// When the folder is synced: at once, or later by sync_folder_of, once for all the outputs
// that a call puts in one folder (Windows' MOVEFILE_WRITE_THROUGH leaves nothing for later).
enum class FolderSync { now, later };

// Returns IBS_OK, or another status with a one-line reason (without NAME) in error:
// IBS_INVALID_ARGUMENT when NAME's last component is empty, . or .., which only a folder
// can be; IBS_FAILURE for what the system refuses or cannot do, an existing NAME that is
// not to be replaced included.
ibs_status put_file(const std::string &name, const Bytes &content, Secrecy secrecy, bool replace,
                    ibs_error &error, FolderSync sync = FolderSync::now);

// put_file of a secret's new content in place of NAME, an existing regular file (replace
// set): on POSIX systems the temporary file is given NAME's mode before it takes NAME's
// place, and a link is refused (IBS_FAILURE), never replaced; on Windows a file takes its
// folder's permissions, the old as well as the new. put_file's statuses.
ibs_status replace_in_place(const std::string &name, const Bytes &content, ibs_error &error);

// put_file of base, a last component (X.sig), into the folder that holds entry, which a
// walk found, reached again as open_walked reaches it: a folder swapped for a link during
// the call is refused, never written through.
ibs_status put_file_beside(const WalkEntry &entry, const std::string &base, const Bytes &content,
                           Secrecy secrecy, bool replace, ibs_error &error,
                           FolderSync sync = FolderSync::now);

// sync_folder_of and take_back_file of what put_file_beside put beside entry.
ibs_status sync_folder_beside(const WalkEntry &entry, ibs_error &error);
void take_back_beside(const WalkEntry &entry, const std::string &base);

// The folder that NAME is put in, as put_file and sync_folder_of take it: outputs with the
// same folder share one sync.
std::string folder_of(const std::string &name);

// Syncs the folder of NAME, which put_file put in place with FolderSync::later; no output
// in it may be reported done before. IBS_FAILURE, with its reason, when it cannot.
ibs_status sync_folder_of(const std::string &name, ibs_error &error);

// Takes back a new NAME whose folder could not be synced (unchecked: it is already a
// failure, which the caller reports).
void take_back_file(const std::string &name);

// Removes a file that this call put in place (setup's first file when its second fails),
// and syncs its folder. IBS_FAILURE when the system cannot remove it or sync its folder;
// on POSIX systems, which split NAME first, IBS_INVALID_ARGUMENT as for put_file.
ibs_status remove_file(const std::string &name, ibs_error &error);

#endif
