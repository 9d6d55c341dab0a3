// The system's half of input.h on Windows: files by their names as Unicode, whatever the
// code page, and by their volume and index.

#include "programs/files/input.h"
#include "programs/files/windows/handle.h"
#include "programs/files/windows/text.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>

namespace {

// The volume and the file's index on it, which together name one file, through whatever
// name or link it is reached.
bool file_identity(const std::string &name, BY_HANDLE_FILE_INFORMATION &information)
{
    // No access to the content is asked for, and FILE_FLAG_BACKUP_SEMANTICS opens a folder too.
    const ScopedHandle file(CreateFileW(
        wide_text(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file.valid() && GetFileInformationByHandle(file.get(), &information) != 0;
}

}  // namespace

ibs_status open_to_read(const std::string &name, FileKinds kinds, ScopedFd &file, ibs_error &error)
{
    // Read in binary; never inherited by another process. Opening waits on nothing: a pipe
    // with no instance free fails at once.
    file.reset(::_wopen(wide_text(name).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
    if (!file.valid())
        return refuse(error, IBS_FAILURE, system_reason("cannot open", errno));
    if (kinds == FileKinds::any)
        return IBS_OK;
    // A file that must be regular is checked on its handle before a byte is read: a device
    // (CON, a pipe) is refused rather than waited on.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.get()));
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK)
        return refuse(error, IBS_FAILURE, "is not a regular file");
    if (GetFileInformationByHandle(handle, &information) == 0)
        return refuse(error, IBS_FAILURE, windows_reason("cannot open", GetLastError()));
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return refuse(error, IBS_FAILURE, "is not a regular file");
    return IBS_OK;
}

bool file_key(const std::string &name, FileKey &key)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file_identity(name, information))
        return false;
    key = {information.dwVolumeSerialNumber,
           (std::uint64_t{information.nFileIndexHigh} << 32U) | information.nFileIndexLow};
    return true;
}

bool standard_input_key(FileKey &key)
{
    // The C runtime's descriptor 0 is what "-" reads: its handle, not ours to close.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(0));
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK
        || GetFileInformationByHandle(handle, &information) == 0
        || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    key = {information.dwVolumeSerialNumber,
           (std::uint64_t{information.nFileIndexHigh} << 32U) | information.nFileIndexLow};
    return true;
}

bool file_exists(const std::string &name)
{
    return GetFileAttributesW(wide_text(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}
