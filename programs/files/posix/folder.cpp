// The system's half of folder.h on POSIX systems: names as bytes, kinds by fstatat, and
// each folder reached again from the root by openat, a part at a time, none followed
// through a link, each checked to be the folder (device and inode) that the walk saw.

#include "programs/files/folder.h"

#include "core/owned.h"
#include "programs/files/descriptor.h"
#include "programs/files/posix/walked_folder.h"
#include "programs/files/walk_steps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

// A walked folder: the root by its name as given, every other by its name in its parent.
struct WalkedFolder {
    std::shared_ptr<const WalkedFolder> parent;  // none for the root
    std::string name;
    FileKey key{};
};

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

FileKey key_of(const struct stat &status)
{
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

constexpr const char *replaced_folder = "its folder was replaced while ibs walked it: not followed";

// Opens name in at (or at the root's name, when at is AT_FDCWD) as a folder, not through a
// link, and checks that it is the folder with key.
ibs_status open_folder_at(int at, const std::string &name, bool follow, const FileKey &key,
                          ScopedFd &folder, ibs_error &error)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    folder.reset(::openat(at, name.c_str(), flags));
    if (!folder.valid()) {
        const int code = errno;
        if (code == ELOOP || code == ENOTDIR || code == ENOENT)
            return refuse(error, IBS_FAILURE, replaced_folder);
        return refuse(error, IBS_FAILURE, system_reason("cannot open its folder", code));
    }
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0)
        return refuse(error, IBS_FAILURE, system_reason("cannot look at its folder", errno));
    if (key_of(status) != key)
        return refuse(error, IBS_FAILURE, replaced_folder);
    return IBS_OK;
}

// The walked folder, opened again from the root a part at a time.
ibs_status reach(const WalkedFolder &folder, ScopedFd &opened, ibs_error &error)
{
    if (folder.parent == nullptr)
        return open_folder_at(AT_FDCWD, folder.name, true, folder.key, opened, error);
    ScopedFd parent;
    const ibs_status status = reach(*folder.parent, parent, error);
    if (status != IBS_OK)
        return status;
    return open_folder_at(parent.get(), folder.name, false, folder.key, opened, error);
}

std::string joined(const std::string &folder, const std::string &name)
{
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Lists the open folder (which it takes), and every folder beneath it in turn.
void list_beneath(ScopedFd opened, const std::shared_ptr<const WalkedFolder> &folder,
                  const std::string &path, const std::string &relative,
                  std::vector<WalkEntry> &entries)
{
    // The root's own failure, with relative empty, is walk_folder's to return.
    const auto unreadable = [&](const std::string &why) {
        entries.push_back(unreadable_folder(path, relative, folder->key, folder->parent, why));
    };
    const FolderPtr listing(::fdopendir(opened.get()));
    if (listing == nullptr) {
        unreadable(system_reason("cannot open the folder", errno));
        return;
    }
    (void)opened.release();  // the listing has it now
    std::vector<WalkEntry> found;
    for (;;) {
        // readdir tells its end from a failure by errno alone.
        errno = 0;
        // readdir_r is deprecated: readdir of a stream that no other thread reads is safe.
        // cppcheck-suppress readdirCalled
        const dirent *read = ::readdir(listing.get());
        if (read == nullptr) {
            if (errno != 0) {
                unreadable(system_reason("cannot read the folder", errno));
                return;
            }
            break;
        }
        const std::string name = read->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat status {};
        if (::fstatat(::dirfd(listing.get()), read->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            unreadable(system_reason("cannot read the folder", errno));
            return;
        }
        WalkEntry entry;
        entry.path = joined(path, name);
        entry.relative = joined(relative, name);
        entry.kind = kind_of(status.st_mode);
        entry.key = key_of(status);
        entry.folder = folder;
        found.push_back(std::move(entry));
    }
    for (WalkEntry &entry : found) {
        const bool is_folder = entry.kind == EntryKind::folder;
        const std::string name = walked_name(entry);
        const FileKey key = entry.key;
        std::string entry_path = entry.path;
        std::string beneath = entry.relative;
        entries.push_back(std::move(entry));
        if (!is_folder)
            continue;
        ScopedFd sub;
        ibs_error error{};
        if (open_folder_at(::dirfd(listing.get()), name, false, key, sub, error) != IBS_OK) {
            entries.back().unreadable = error.reason;
            continue;
        }
        const auto walked = std::make_shared<const WalkedFolder>(WalkedFolder{folder, name, key});
        list_beneath(std::move(sub), walked, entry_path, beneath, entries);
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

ibs_status walk_folder(const std::string &root, std::vector<WalkEntry> &entries, ibs_error &error)
{
    ScopedFd opened(::openat(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.valid())
        return refuse(error, IBS_FAILURE, system_reason("cannot open the folder", errno));
    struct stat status {};
    if (::fstat(opened.get(), &status) != 0)
        return refuse(error, IBS_FAILURE, system_reason("cannot open the folder", errno));
    const auto folder =
        std::make_shared<const WalkedFolder>(WalkedFolder{nullptr, root, key_of(status)});
    std::vector<WalkEntry> found;
    list_beneath(std::move(opened), folder, root, "", found);
    return end_walk(found, entries, error);
}

ibs_status open_walked_folder(const WalkEntry &entry, ScopedFd &folder, ibs_error &error)
{
    return reach(*entry.folder, folder, error);
}

ibs_status open_walked(const WalkEntry &entry, const std::string &name, ScopedFd &file,
                       ibs_error &error)
{
    ScopedFd folder;
    const ibs_status reached = reach(*entry.folder, folder, error);
    if (reached != IBS_OK)
        return reached;
    // Without blocking: a FIFO planted in the folder is refused, not waited on.
    file.reset(::openat(folder.get(), name.c_str(),
                        O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) {
        const int code = errno;
        if (code == ELOOP)
            return refuse(error, IBS_FAILURE, "is a symbolic link: not followed");
        return refuse(error, IBS_FAILURE, system_reason("cannot open", code));
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        return refuse(error, IBS_FAILURE, system_reason("cannot open", errno));
    if (!S_ISREG(status.st_mode))
        return refuse(error, IBS_FAILURE, "is not a regular file");
    if (name == walked_name(entry) && key_of(status) != entry.key)
        return refuse(error, IBS_FAILURE, "was replaced while ibs walked its folder");
    return IBS_OK;
}
