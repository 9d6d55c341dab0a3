#ifndef IBS_FILES_FOLDER_H
#define IBS_FILES_FOLDER_H

// What a folder holds, as the system lists it, without following symbolic links: what
// ibs -r (and sign --manifest) walks, and how what a walk found is opened again, relative
// to the folder it was found in, so that a folder swapped for a link, or a file swapped for
// another, during the call is refused rather than followed. Each system's half is its own
// (files/posix/folder.cpp with openat, fdopendir and fstatat, files/windows/folder.cpp with
// FindFirstFileW and handles checked for reparse points).

#include "programs/files/descriptor.h"
#include "programs/files/error.h"
#include "programs/files/input.h"

#include <memory>
#include <string>
#include <vector>

enum class EntryKind {
    file,    // a regular file
    folder,  // a folder, not reached through a link
    link,    // a symbolic link (on Windows any reparse point), whatever it points to
    other,   // a device, a pipe, a socket
};

// What name is, following a link when follow is set. IBS_FAILURE, with its reason, when it
// cannot be looked at (it does not exist, say).
ibs_status entry_kind(const std::string &name, bool follow, EntryKind &kind, ibs_error &error);

// A folder that a walk went through: how to reach it again from the walk's root, and which
// folder it was (device and inode), so that reaching it again finds that one or fails.
// Each system's half defines it; the entries of one folder share it.
struct WalkedFolder;

// One entry beneath a walked root.
struct WalkEntry {
    std::string path;      // the root as given, then "/" and relative: the name to print
    std::string relative;  // beneath the root, its parts joined by "/" (no ., .. or empty part)
    EntryKind kind = EntryKind::other;
    FileKey key{};  // the entry itself as the walk saw it, links not followed
    std::shared_ptr<const WalkedFolder> folder;  // the folder that holds it
    // A folder that could not be opened or listed (or was no longer the one seen), or on
    // Windows an entry that could not be looked at: why. Nothing beneath it is listed.
    std::string unreadable;
};

// Every entry beneath the folder root, at any depth, folders, links and other kinds
// included (root itself is not one), sorted by the bytes of relative; links are never
// followed. IBS_FAILURE, with its reason, when root itself cannot be opened as a folder; a
// folder beneath it that cannot be read is an entry with its reason in unreadable, and the
// walk goes on. IBS_MALFORMED for an entry whose name is not Unicode (Windows only: a lone
// surrogate).
ibs_status walk_folder(const std::string &root, std::vector<WalkEntry> &entries, ibs_error &error);

// Opens, to be read, the file name in the folder that holds entry (entry's own name, its
// last component, or another beside it: X.sig for X), relative to that folder reached
// again from the root, without blocking and without following a link; refused unless it is
// a regular file, and, when it is entry itself, unless it is still the file that the walk
// saw (key). IBS_FAILURE, with the reason ("is a symbolic link: not followed", "is not a
// regular file", ...), otherwise.
ibs_status open_walked(const WalkEntry &entry, const std::string &name, ScopedFd &file,
                       ibs_error &error);

// The last component of a walked entry's path.
inline std::string walked_name(const WalkEntry &entry)
{
    return entry.relative.substr(entry.relative.rfind('/') + 1);
}

#endif
