// The system's half of folder.h on POSIX systems: names as bytes, kinds by lstat.

#include "programs/files/folder.h"

#include "core/owned.h"
#include "programs/files/descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace {

void close_folder(DIR *folder)
{
    (void)::closedir(folder);
}
using FolderPtr = Owned<DIR, close_folder>;

EntryKind kind_of(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryKind::file;
    if (S_ISDIR(mode))
        return EntryKind::folder;
    return S_ISLNK(mode) ? EntryKind::link : EntryKind::other;
}

// What readdir's type says, where the file system gives one.
bool kind_from_type(unsigned char type, EntryKind &kind)
{
    switch (type) {
    case DT_REG:
        kind = EntryKind::file;
        return true;
    case DT_DIR:
        kind = EntryKind::folder;
        return true;
    case DT_LNK:
        kind = EntryKind::link;
        return true;
    case DT_UNKNOWN:
        return false;
    default:
        kind = EntryKind::other;
        return true;
    }
}

}  // namespace

ibs_status entry_kind(const std::string &name, bool follow, EntryKind &kind, ibs_error &error)
{
    struct stat status {};
    if ((follow ? ::stat(name.c_str(), &status) : ::lstat(name.c_str(), &status)) != 0)
        return refuse(error, IBS_FAILURE, system_reason("cannot look at it", errno));
    kind = kind_of(status.st_mode);
    return IBS_OK;
}

ibs_status list_folder(const std::string &folder, std::vector<FolderEntry> &entries,
                       ibs_error &error)
{
    const FolderPtr listing(::opendir(folder.c_str()));
    if (listing == nullptr)
        return refuse(error, IBS_FAILURE, system_reason("cannot open the folder", errno));
    for (;;) {
        // readdir tells its end from a failure by errno alone.
        errno = 0;
        // readdir_r is deprecated: readdir of a stream that no other thread reads is safe.
        // cppcheck-suppress readdirCalled
        const dirent *entry = ::readdir(listing.get());
        if (entry == nullptr) {
            if (errno != 0)
                return refuse(error, IBS_FAILURE, system_reason("cannot read the folder", errno));
            return IBS_OK;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        EntryKind kind = EntryKind::other;
        if (!kind_from_type(entry->d_type, kind)) {
            struct stat status {};
            if (::fstatat(::dirfd(listing.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                return refuse(error, IBS_FAILURE, system_reason("cannot read the folder", errno));
            kind = kind_of(status.st_mode);
        }
        entries.push_back({name, kind});
    }
}
