#ifndef IBS_FILES_WINDOWS_HANDLE_H
#define IBS_FILES_WINDOWS_HANDLE_H

// An owner that closes a Windows handle, as Descriptor closes a file descriptor.

#include <windows.h>

// Closes its handle unless it was released; the close's own result is checked by whoever
// needs it (see close_handle).
struct Handle {
    HANDLE handle = INVALID_HANDLE_VALUE;

    Handle() = default;
    explicit Handle(HANDLE opened) : handle(opened) {}
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    Handle(Handle &&) = delete;
    Handle &operator=(Handle &&) = delete;
    ~Handle()
    {
        if (handle != INVALID_HANDLE_VALUE)
            (void)CloseHandle(handle);
    }
};

// Closes the handle and reports whether that worked (a written file's last error may only
// show here); the owner is empty afterwards either way.
inline bool close_handle(Handle &owner)
{
    const HANDLE handle = owner.handle;
    owner.handle = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != 0;
}

#endif
