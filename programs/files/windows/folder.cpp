// The system's half of folder.h on Windows: names as Unicode by FindFirstFileW and
// FindNextFileW, and a reparse point (a symbolic link, a junction) taken for a link.

#include "programs/files/folder.h"

#include "programs/files/scoped.h"
#include "programs/files/windows/text.h"

#include <windows.h>

#include <cwchar>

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

// Appends to entries without clearing it, in the order the system gives; after a failure, the
// entries found before it are still there.
ibs_status list_folder(const std::string &folder, std::vector<FolderEntry> &entries,
                       ibs_error &error)
{
    WIN32_FIND_DATAW found{};
    const std::string pattern = folder.empty() || folder.back() == '/' || folder.back() == '\\'
                                    ? folder + "*"
                                    : folder + "/*";
    const ScopedSearch search(FindFirstFileW(wide_text(pattern).c_str(), &found));
    if (!search.valid())
        return refuse(error, IBS_FAILURE, windows_reason("cannot open the folder", GetLastError()));
    // FindFirstFileW has already filled found with the first entry, so each pass uses found before
    // asking for the next one.
    for (;;) {
        std::string name;
        if (!utf8_text(found.cFileName, std::wcslen(found.cFileName), name))
            return refuse(error, IBS_MALFORMED, "holds a name that is not Unicode");
        if (name != "." && name != "..")
            entries.push_back({name, kind_of(found.dwFileAttributes)});
        if (FindNextFileW(search.get(), &found) == 0) {
            // The end of the folder also shows as a failed call; only this code tells it from a
            // real error, so it is read at once.
            const DWORD code = GetLastError();
            if (code == ERROR_NO_MORE_FILES)
                return IBS_OK;
            return refuse(error, IBS_FAILURE, windows_reason("cannot read the folder", code));
        }
    }
}
