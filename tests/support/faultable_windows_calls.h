// ibs's Windows file calls that the tests can make fail, in the form of faultable_calls.h.
// The C runtime's read, write and close are called by name, as POSIX's are. The rest are
// imported from a DLL and called through the import's pointer, __imp_NAME: each is
// FAULTABLE_WINAPI(result type, name, the result that reports a failure, the bytes of its
// arguments, parameter list, argument list). On 32-bit Windows those bytes end the pointer's
// name (__imp__CreateFileW@28), so the build reads them here. The copy's pointer is renamed
// to __wrap_imp_NAME, which points to __wrap_NAME. _wopen, imported too, is an open of
// faultable_system_calls.h's form.
// A failed close still closes (FAULTABLE_*_AFTER), as a close that reports an error does
// on both systems: only its report is lost.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

// clang-format off
FAULTABLE_SYSTEM(int, read, -1, (int fd, void *buf, unsigned int count), (fd, buf, count))
FAULTABLE_SYSTEM(int, write, -1, (int fd, const void *buf, unsigned int count), (fd, buf, count))
FAULTABLE_SYSTEM_AFTER(int, close, -1, (int fd), (fd))
FAULTABLE_WINAPI(HANDLE, CreateFileW, INVALID_HANDLE_VALUE, 28,
                 (LPCWSTR name, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                  DWORD attributes, HANDLE model),
                 (name, access, sharing, security, disposition, attributes, model))
FAULTABLE_WINAPI(BOOL, WriteFile, FALSE, 20,
                 (HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped),
                 (file, buffer, count, written, overlapped))
FAULTABLE_WINAPI(BOOL, FlushFileBuffers, FALSE, 4, (HANDLE file), (file))
FAULTABLE_WINAPI_AFTER(BOOL, CloseHandle, FALSE, 4, (HANDLE handle), (handle))
FAULTABLE_WINAPI(BOOL, MoveFileExW, FALSE, 12, (LPCWSTR from, LPCWSTR to, DWORD flags), (from, to, flags))
FAULTABLE_WINAPI(BOOL, DeleteFileW, FALSE, 4, (LPCWSTR name), (name))
FAULTABLE_WINAPI(BOOL, GetFileInformationByHandle, FALSE, 8,
                 (HANDLE file, LPBY_HANDLE_FILE_INFORMATION information), (file, information))
FAULTABLE_WINAPI(DWORD, GetFileAttributesW, INVALID_FILE_ATTRIBUTES, 4, (LPCWSTR name), (name))
FAULTABLE_WINAPI(HANDLE, FindFirstFileW, INVALID_HANDLE_VALUE, 8, (LPCWSTR pattern, LPWIN32_FIND_DATAW found),
                 (pattern, found))
FAULTABLE_WINAPI(BOOL, FindNextFileW, FALSE, 8, (HANDLE search, LPWIN32_FIND_DATAW found), (search, found))
FAULTABLE_IMPORT_OPEN(_wopen, int, (const wchar_t *path, int flags, ...), (path, flags, mode))
// clang-format on
