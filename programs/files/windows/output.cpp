// put_file and remove_file on Windows. The temporary file .NAME.XXXXXX is created with
// CreateFileW and CREATE_NEW, which is exclusive (where _wfopen's "x" mode is not, under
// Wine), written and flushed with FlushFileBuffers, then moved to NAME with MoveFileExW:
// without MOVEFILE_REPLACE_EXISTING unless replace is set, and with MOVEFILE_WRITE_THROUGH,
// which returns only once the move is on the disk and so stands for POSIX's folder sync.
// A secret file gets its folder's permissions, as every file on Windows does.

#include "programs/files/output.h"

#include "core/owned.h"
#include "programs/files/output_steps.h"
#include "programs/files/windows/handle.h"
#include "programs/files/windows/text.h"

#include <windows.h>

namespace {

constexpr DWORD most_written_at_once = DWORD{1} << 20;

void remove_temporary(std::wstring *name)
{
    (void)DeleteFileW(name->c_str());
}

// Removes the temporary file, by its name, unless it was released, which is putting it in
// place. Declared before the file's handle, so that the file is closed before it is removed.
using Temporary = Owned<std::wstring, remove_temporary>;

// NAME's folder, as a prefix that ends in its separator (empty for the current folder), and
// its last component. Both separators count, and so does a drive's colon.
bool split_name(const std::string &name, std::string &folder, std::string &base, std::string &why)
{
    const std::size_t split = name.find_last_of("/\\:");
    folder = split == std::string::npos ? "" : name.substr(0, split + 1);
    base = split == std::string::npos ? name : name.substr(split + 1);
    if (base.empty() || base == "." || base == "..") {
        why = "names a folder";
        return false;
    }
    return true;
}

bool create_temporary(const std::string &folder, const std::string &base, std::wstring &created,
                      Temporary &temporary, ScopedHandle &file, std::string &why)
{
    for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
        std::string name;
        if (!temporary_name(base, name, why))
            return false;
        std::wstring wide = wide_text(folder + name);
        // Not shared with anyone while it is written; never inherited by another process.
        file.reset(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.valid()) {
            created.swap(wide);
            temporary.reset(&created);
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            why = windows_reason("cannot create a temporary file beside it", error);
            return false;
        }
    }
    why = "cannot create a temporary file beside it: every name tried exists";
    return false;
}

bool write_all_to(HANDLE file, const Bytes &content, std::string &why)
{
    for (std::size_t done = 0; done < content.size();) {
        const std::size_t left = content.size() - done;
        const DWORD count =
            left < most_written_at_once ? static_cast<DWORD>(left) : most_written_at_once;
        DWORD written = 0;
        if (WriteFile(file, content.data() + done, count, &written, nullptr) == 0 || written == 0) {
            why = windows_reason("cannot write", GetLastError());
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace

bool put_file(const std::string &name, const Bytes &content, Secrecy /*secrecy*/, bool replace,
              std::string &why)
{
    if (name == "-")
        return put_standard_output(content, why);
    std::string folder;
    std::string base;
    if (!split_name(name, folder, base, why))
        return false;

    std::wstring created;
    Temporary temporary;
    ScopedHandle file;
    if (!create_temporary(folder, base, created, temporary, file, why)
        || !write_all_to(file.get(), content, why))
        return false;
    if (FlushFileBuffers(file.get()) == 0) {
        why = windows_reason("cannot sync", GetLastError());
        return false;
    }
    if (!file.close()) {
        why = windows_reason("cannot write", GetLastError());
        return false;
    }

    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(temporary->c_str(), wide_text(name).c_str(), flags) == 0) {
        const DWORD error = GetLastError();
        why = !replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
                  ? "already exists"
                  : windows_reason("cannot put it in place", error);
        return false;
    }
    (void)temporary.release();
    return true;
}

bool remove_file(const std::string &name, std::string &why)
{
    if (DeleteFileW(wide_text(name).c_str()) == 0) {
        why = windows_reason("cannot remove", GetLastError());
        return false;
    }
    return true;
}
