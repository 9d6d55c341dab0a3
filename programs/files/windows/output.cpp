// put_file and remove_file on Windows. The temporary file .NAME.XXXXXX is created with
// CreateFileW and CREATE_NEW, which is exclusive (where _wfopen's "x" mode is not, under
// Wine), written and flushed with FlushFileBuffers, then moved to NAME with MoveFileExW:
// without MOVEFILE_REPLACE_EXISTING unless replace is set, and with MOVEFILE_WRITE_THROUGH,
// which returns only once the move is on the disk and so stands for POSIX's folder sync.
// A secret file gets its folder's permissions, as every file on Windows does.

#include "programs/files/output.h"

#include "core/scope_guard.h"
#include "programs/files/output_steps.h"
#include "programs/files/windows/handle.h"
#include "programs/files/windows/text.h"
#include "programs/files/windows/walked_folder.h"

#include <windows.h>

namespace {

constexpr DWORD most_written_at_once = DWORD{1} << 20;

void remove_temporary(std::wstring *name)
{
    (void)DeleteFileW(name->c_str());
}

// Removes the temporary file, by its name, unless it was released, which is putting it in
// place. Declared before the file's handle, so that the file is closed before it is removed.
using Temporary = ScopeGuard<std::wstring, remove_temporary>;

// NAME's folder, as a prefix that ends in its separator (empty for the current folder), and
// its last component. Both separators count, and so does a drive's colon.
ibs_status split_name(const std::string &name, std::string &folder, std::string &base,
                      ibs_error &error)
{
    const std::size_t split = name.find_last_of("/\\:");
    folder = split == std::string::npos ? "" : name.substr(0, split + 1);
    base = split == std::string::npos ? name : name.substr(split + 1);
    if (base.empty() || base == "." || base == "..")
        return refuse(error, IBS_INVALID_ARGUMENT, "names a folder");
    return IBS_OK;
}

ibs_status create_temporary(const std::string &folder, const std::string &base,
                            std::wstring &created, Temporary &temporary, ScopedHandle &file,
                            ibs_error &error)
{
    for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
        std::string name;
        const ibs_status named = temporary_name(base, name, error);
        if (named != IBS_OK)
            return named;
        std::wstring wide = wide_text(folder + name);
        // Not shared with anyone while it is written; never inherited by another process.
        file.reset(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.valid()) {
            created.swap(wide);
            temporary.reset(&created);
            return IBS_OK;
        }
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
            return refuse(error, IBS_FAILURE,
                          windows_reason("cannot create a temporary file beside it", code));
    }
    return refuse(error, IBS_FAILURE,
                  "cannot create a temporary file beside it: every name tried exists");
}

ibs_status write_all_to(HANDLE file, const Bytes &content, ibs_error &error)
{
    for (std::size_t done = 0; done < content.size();) {
        const std::size_t left = content.size() - done;
        const DWORD count =
            left < most_written_at_once ? static_cast<DWORD>(left) : most_written_at_once;
        DWORD written = 0;
        if (WriteFile(file, content.data() + done, count, &written, nullptr) == 0 || written == 0)
            return refuse(error, IBS_FAILURE, windows_reason("cannot write", GetLastError()));
        done += written;
    }
    return IBS_OK;
}

}  // namespace

ibs_status put_file(const std::string &name, const Bytes &content, Secrecy /*secrecy*/,
                    bool replace, ibs_error &error, FolderSync /*sync*/)
{
    if (name == "-")
        return put_standard_output(content, error);
    std::string folder;
    std::string base;
    ibs_status status = split_name(name, folder, base, error);
    if (status != IBS_OK)
        return status;

    std::wstring created;
    Temporary temporary;
    ScopedHandle file;
    status = create_temporary(folder, base, created, temporary, file, error);
    if (status == IBS_OK)
        status = write_all_to(file.get(), content, error);
    if (status != IBS_OK)
        return status;
    if (FlushFileBuffers(file.get()) == 0)
        return refuse(error, IBS_FAILURE, windows_reason("cannot sync", GetLastError()));
    if (!file.close())
        return refuse(error, IBS_FAILURE, windows_reason("cannot write", GetLastError()));

    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(temporary->c_str(), wide_text(name).c_str(), flags) == 0) {
        const DWORD code = GetLastError();
        return refuse(error, IBS_FAILURE,
                      !replace && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
                          ? "already exists"
                          : windows_reason("cannot put it in place", code));
    }
    (void)temporary.release();
    return IBS_OK;
}

// A file takes its folder's permissions here, the old one's as much as the new one's.
ibs_status replace_in_place(const std::string &name, const Bytes &content, ibs_error &error)
{
    return put_file(name, content, Secrecy::secret_file, true, error);
}

ibs_status put_file_beside(const WalkEntry &entry, const std::string &base, const Bytes &content,
                           Secrecy secrecy, bool replace, ibs_error &error, FolderSync sync)
{
    // The folders are held, unrenamable, while the file is put in place by its name.
    std::vector<ScopedHandle> held;
    std::string folder;
    const ibs_status status = hold_walked_folder(entry, held, folder, error);
    if (status != IBS_OK)
        return status;
    return put_file(folder + "/" + base, content, secrecy, replace, error, sync);
}

ibs_status sync_folder_beside(const WalkEntry & /*entry*/, ibs_error & /*error*/)
{
    // MOVEFILE_WRITE_THROUGH synced it already.
    return IBS_OK;
}

void take_back_beside(const WalkEntry &entry, const std::string &base)
{
    std::vector<ScopedHandle> held;
    std::string folder;
    ibs_error error{};
    if (hold_walked_folder(entry, held, folder, error) == IBS_OK)
        take_back_file(folder + "/" + base);
}

std::string folder_of(const std::string &name)
{
    const std::size_t split = name.find_last_of("/\\:");
    return split == std::string::npos ? "" : name.substr(0, split + 1);
}

// MOVEFILE_WRITE_THROUGH made each move durable as it was made.
ibs_status sync_folder_of(const std::string & /*name*/, ibs_error & /*error*/)
{
    return IBS_OK;
}

void take_back_file(const std::string &name)
{
    (void)DeleteFileW(wide_text(name).c_str());
}

ibs_status remove_file(const std::string &name, ibs_error &error)
{
    if (DeleteFileW(wide_text(name).c_str()) == 0)
        return refuse(error, IBS_FAILURE, windows_reason("cannot remove", GetLastError()));
    return IBS_OK;
}
