#ifndef IBS_FILES_WINDOWS_HANDLE_H
#define IBS_FILES_WINDOWS_HANDLE_H

// An owner that closes a Windows handle, as ScopedFd closes a file descriptor.

#include "programs/files/scoped.h"

#include <windows.h>

struct HandleTraits {
    using Value = HANDLE;
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static bool close(HANDLE handle) { return CloseHandle(handle) != 0; }
};
using ScopedHandle = Scoped<HandleTraits>;

#endif
