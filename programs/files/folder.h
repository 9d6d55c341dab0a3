#ifndef IBS_FILES_FOLDER_H
#define IBS_FILES_FOLDER_H

// What a folder holds, as the system lists it, without following symbolic links: what
// ibs -r walks. Each system's half is its own (files/posix/folder.cpp with opendir and
// readdir, files/windows/folder.cpp with FindFirstFileW and FindNextFileW).

#include "programs/files/error.h"

#include <string>
#include <vector>

enum class EntryKind {
    file,    // a regular file
    folder,  // a folder, not reached through a link
    link,    // a symbolic link (on Windows any reparse point), whatever it points to
    other,   // a device, a pipe, a socket
};

struct FolderEntry {
    std::string name;  // the last component, in UTF-8
    EntryKind kind;
};

// What name is, following a link when follow is set. IBS_FAILURE, with its reason, when it
// cannot be looked at (it does not exist, say).
ibs_status entry_kind(const std::string &name, bool follow, EntryKind &kind, ibs_error &error);

// Every entry of the folder but . and .., in no particular order. IBS_FAILURE, with its
// reason, when it cannot be opened or read through; IBS_MALFORMED for an entry whose name
// is not Unicode (Windows only: a lone surrogate).
ibs_status list_folder(const std::string &folder, std::vector<FolderEntry> &entries,
                       ibs_error &error);

#endif
