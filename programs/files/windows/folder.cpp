// The system's half of folder.h on Windows: names as Unicode by FindFirstFileW and
// FindNextFileW, and a reparse point (a symbolic link, a junction) taken for a link. What a
// walk found is opened again through handles to its folders, from the root down, each
// opened without following a reparse point, checked to be the folder (volume and index)
// that the walk saw, and held without FILE_SHARE_DELETE, so that none of them can be
// renamed or swapped while the file beneath them is opened.

#include "programs/files/folder.h"

#include "programs/files/scoped.h"
#include "programs/files/walk_steps.h"
#include "programs/files/windows/handle.h"
#include "programs/files/windows/text.h"
#include "programs/files/windows/walked_folder.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cwchar>
#include <utility>

// A walked folder: its path as the walk named it, and which folder it was.
struct WalkedFolder {
    std::shared_ptr<const WalkedFolder> parent;  // none for the root
    std::string path;
    FileKey key{};
};

namespace {

// A search handle must be closed with FindClose, not the CloseHandle that ScopedHandle uses.
struct FindTraits {
    using Value = HANDLE;
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static bool close(HANDLE search) { return FindClose(search) != 0; }
};
using ScopedSearch = Scoped<FindTraits>;

// The reparse test comes first because a junction or a folder's symbolic link carries the
// directory attribute too, and would otherwise be taken for a plain folder.
EntryKind kind_of(DWORD attributes)
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return EntryKind::link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return EntryKind::folder;
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? EntryKind::other : EntryKind::file;
}

FileKey key_of(const BY_HANDLE_FILE_INFORMATION &information)
{
    return {information.dwVolumeSerialNumber,
            (std::uint64_t{information.nFileIndexHigh} << 32U) | information.nFileIndexLow};
}

std::string joined(const std::string &folder, const std::string &name)
{
    return folder.empty() || folder.back() == '/' || folder.back() == '\\' ? folder + name
                                                                           : folder + "/" + name;
}

// The entry at path opened as itself, a reparse point included (never what it points to):
// access is what is asked, and a folder is held without FILE_SHARE_DELETE.
ScopedHandle open_itself(const std::string &path, bool folder, DWORD access)
{
    const DWORD share =
        FILE_SHARE_READ | FILE_SHARE_WRITE | (folder ? 0 : static_cast<DWORD>(FILE_SHARE_DELETE));
    const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0);
    return ScopedHandle(CreateFileW(wide_text(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                                    flags, nullptr));
}

constexpr const char *replaced_folder = "its folder was replaced while ibs walked it: not followed";

// The walked folder and each above it, opened and held in held, each checked.
ibs_status reach(const WalkedFolder &folder, std::vector<ScopedHandle> &held, ibs_error &error)
{
    if (folder.parent != nullptr) {
        const ibs_status status = reach(*folder.parent, held, error);
        if (status != IBS_OK)
            return status;
    }
    ScopedHandle opened = open_itself(folder.path, true, 0);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!opened.valid())
        return refuse(error, IBS_FAILURE, windows_reason("cannot open its folder", GetLastError()));
    if (GetFileInformationByHandle(opened.get(), &information) == 0)
        return refuse(error, IBS_FAILURE,
                      windows_reason("cannot look at its folder", GetLastError()));
    // The root, as given, may be reached through a link; nothing beneath it is.
    const bool link = (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((folder.parent != nullptr && link) || key_of(information) != folder.key)
        return refuse(error, IBS_FAILURE, replaced_folder);
    held.push_back(std::move(opened));
    return IBS_OK;
}

// Lists the folder at path, then every folder beneath it in turn.
void list_beneath(const std::shared_ptr<const WalkedFolder> &folder, const std::string &relative,
                  std::vector<WalkEntry> &entries, ibs_status &status, ibs_error &error)
{
    const auto unreadable = [&](const std::string &why) {
        entries.push_back(
            unreadable_folder(folder->path, relative, folder->key, folder->parent, why));
    };
    WIN32_FIND_DATAW found{};
    const ScopedSearch search(FindFirstFileW(wide_text(joined(folder->path, "*")).c_str(), &found));
    if (!search.valid()) {
        unreadable(windows_reason("cannot open the folder", GetLastError()));
        return;
    }
    std::vector<WalkEntry> listed;
    for (;;) {
        std::string name;
        if (!utf8_text(found.cFileName, std::wcslen(found.cFileName), name)) {
            status = refuse(error, IBS_MALFORMED, "holds a name that is not Unicode");
            return;
        }
        if (name != "." && name != "..") {
            WalkEntry entry;
            entry.path = joined(folder->path, name);
            entry.relative = relative.empty() ? name : relative + "/" + name;
            entry.kind = kind_of(found.dwFileAttributes);
            entry.folder = folder;
            listed.push_back(std::move(entry));
        }
        if (FindNextFileW(search.get(), &found) == 0) {
            const DWORD code = GetLastError();
            if (code == ERROR_NO_MORE_FILES)
                break;
            unreadable(windows_reason("cannot read the folder", code));
            return;
        }
    }
    for (WalkEntry &entry : listed) {
        // Which file or folder it is, that opening it again finds the same one.
        if (entry.kind == EntryKind::file || entry.kind == EntryKind::folder) {
            const ScopedHandle itself = open_itself(entry.path, true, 0);
            BY_HANDLE_FILE_INFORMATION information{};
            if (!itself.valid() || GetFileInformationByHandle(itself.get(), &information) == 0) {
                entry.unreadable = windows_reason("cannot look at it", GetLastError());
            } else {
                entry.key = key_of(information);
            }
        }
        const bool descend = entry.kind == EntryKind::folder && entry.unreadable.empty();
        const auto walked =
            std::make_shared<const WalkedFolder>(WalkedFolder{folder, entry.path, entry.key});
        std::string beneath = entry.relative;
        entries.push_back(std::move(entry));
        if (descend)
            list_beneath(walked, beneath, entries, status, error);
        if (status != IBS_OK)
            return;
    }
}

}  // namespace

ibs_status entry_kind(const std::string &name, bool follow, EntryKind &kind, ibs_error &error)
{
    // These are the attributes of the name itself: for a link they describe the link, and its
    // target is not opened, even when follow is set.
    const DWORD attributes = GetFileAttributesW(wide_text(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return refuse(error, IBS_FAILURE, windows_reason("cannot look at it", GetLastError()));
    kind = kind_of(attributes);
    // A link that is followed is what it reaches: a folder's link is marked as a folder.
    if (follow && kind == EntryKind::link)
        kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::folder : EntryKind::file;
    return IBS_OK;
}

ibs_status walk_folder(const std::string &root, std::vector<WalkEntry> &entries, ibs_error &error)
{
    // The root is taken as given, through a link too: its key is that of the folder reached.
    const ScopedHandle opened(CreateFileW(wide_text(root).c_str(), 0,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!opened.valid() || GetFileInformationByHandle(opened.get(), &information) == 0)
        return refuse(error, IBS_FAILURE, windows_reason("cannot open the folder", GetLastError()));
    const auto folder =
        std::make_shared<const WalkedFolder>(WalkedFolder{nullptr, root, key_of(information)});
    std::vector<WalkEntry> found;
    ibs_status status = IBS_OK;
    list_beneath(folder, "", found, status, error);
    if (status != IBS_OK)
        return status;
    return end_walk(found, entries, error);
}

ibs_status hold_walked_folder(const WalkEntry &entry, std::vector<ScopedHandle> &held,
                              std::string &path, ibs_error &error)
{
    path = entry.folder->path;
    return reach(*entry.folder, held, error);
}

ibs_status open_walked(const WalkEntry &entry, const std::string &name, ScopedFd &file,
                       ibs_error &error)
{
    std::vector<ScopedHandle> held;
    const ibs_status reached = reach(*entry.folder, held, error);
    if (reached != IBS_OK)
        return reached;
    ScopedHandle opened = open_itself(joined(entry.folder->path, name), false, GENERIC_READ);
    if (!opened.valid())
        return refuse(error, IBS_FAILURE, windows_reason("cannot open", GetLastError()));
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(opened.get(), &information) == 0)
        return refuse(error, IBS_FAILURE, windows_reason("cannot open", GetLastError()));
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return refuse(error, IBS_FAILURE, "is a symbolic link: not followed");
    if (GetFileType(opened.get()) != FILE_TYPE_DISK
        || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return refuse(error, IBS_FAILURE, "is not a regular file");
    if (name == walked_name(entry) && key_of(information) != entry.key)
        return refuse(error, IBS_FAILURE, "was replaced while ibs walked its folder");
    const int fd =
        ::_open_osfhandle(reinterpret_cast<intptr_t>(opened.get()), _O_RDONLY | _O_BINARY);
    if (fd < 0)
        return refuse(error, IBS_FAILURE, "cannot open: out of descriptors");
    (void)opened.release();  // the descriptor has it now
    file.reset(fd);
    return IBS_OK;
}
