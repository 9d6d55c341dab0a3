// The system's half of output.h on POSIX systems, in the steps that output.h describes.

#include "programs/files/output.h"

#include "core/scope_guard.h"
#include "programs/files/descriptor.h"
#include "programs/files/output_steps.h"
#include "programs/files/posix/walked_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The temporary file, by its folder's descriptor and its name there.
struct TemporaryFile {
    int folder = -1;
    std::string name;
};

void remove_temporary(TemporaryFile *file)
{
    (void)::unlinkat(file->folder, file->name.c_str(), 0);
}

// Removes the temporary file unless it was released, which is putting it in place. Declared
// after the folder's descriptor, so that the file is gone before that descriptor closes.
using Temporary = ScopeGuard<TemporaryFile, remove_temporary>;

// NAME's folder and its last component. Every call below works relative to the folder's
// descriptor, so that the folder synced is the one the file went into.
ibs_status split_name(const std::string &name, std::string &folder, std::string &base,
                      ibs_error &error)
{
    const std::size_t slash = name.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
        return refuse(error, IBS_INVALID_ARGUMENT, "names a folder");
    return IBS_OK;
}

ibs_status open_folder(const std::string &folder, ScopedFd &owner, const char *what,
                       ibs_error &error)
{
    owner.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!owner.valid())
        return refuse(error, IBS_FAILURE, system_reason(what, errno));
    return IBS_OK;
}

// Some file systems cannot sync a folder, and say so with EINVAL: there is nothing more to do.
bool sync_folder(int folder)
{
    return ::fsync(folder) == 0 || errno == EINVAL;
}

// put_file's mode for a new file: none of an old file's to keep.
constexpr mode_t no_kept_mode = static_cast<mode_t>(-1);

// .BASE.XXXXXX, created exclusively, so that no other file is ever written through it.
ibs_status create_temporary(int folder, const std::string &base, Secrecy secrecy,
                            TemporaryFile &created, Temporary &temporary, ScopedFd &file,
                            ibs_error &error)
{
    // A secret is never readable by others, not even before its content is written.
    const mode_t mode = secrecy == Secrecy::secret_file ? 0600 : 0644;
    for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
        std::string name;
        const ibs_status named = temporary_name(base, name, error);
        if (named != IBS_OK)
            return named;
        file.reset(::openat(folder, name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (file.valid()) {
            created.folder = folder;
            created.name = name;
            temporary.reset(&created);
            return IBS_OK;
        }
        if (errno != EEXIST)
            return refuse(error, IBS_FAILURE,
                          system_reason("cannot create a temporary file beside it", errno));
    }
    return refuse(error, IBS_FAILURE,
                  "cannot create a temporary file beside it: every name tried exists");
}

// Gives the temporary file NAME's name unless NAME exists. rename with RENAME_NOREPLACE
// does it in one step; where the file system has no such rename, a hard link does it, and
// the temporary name is then removed.
// Why the temporary file could not take NAME's name: most often that NAME exists.
ibs_status not_in_place(int error_number, ibs_error &error)
{
    return refuse(error, IBS_FAILURE,
                  error_number == EEXIST ? "already exists"
                                         : system_reason("cannot put it in place", error_number));
}

ibs_status put_in_place(int folder, Temporary &temporary, const std::string &base, ibs_error &error)
{
    const std::string &name = temporary->name;
#ifdef RENAME_NOREPLACE
    if (::renameat2(folder, name.c_str(), folder, base.c_str(), RENAME_NOREPLACE) == 0) {
        (void)temporary.release();
        return IBS_OK;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return not_in_place(errno, error);
#endif
    if (::linkat(folder, name.c_str(), folder, base.c_str(), 0) != 0)
        return not_in_place(errno, error);
    if (::unlinkat(folder, name.c_str(), 0) != 0) {
        (void)refuse(error, IBS_FAILURE, system_reason("cannot remove the temporary file", errno));
        // A failure leaves no NAME that this call made.
        (void)::unlinkat(folder, base.c_str(), 0);
        return IBS_FAILURE;
    }
    (void)temporary.release();
    return IBS_OK;
}

// put_file's steps once NAME's folder is open.
ibs_status put_in_folder(int folder, const std::string &base, const Bytes &content, Secrecy secrecy,
                         bool replace, ibs_error &error, FolderSync sync,
                         mode_t kept = no_kept_mode)
{
    TemporaryFile created;
    Temporary temporary;
    ScopedFd file;
    ibs_status status = create_temporary(folder, base, secrecy, created, temporary, file, error);
    if (status != IBS_OK)
        return status;
    if (!write_all(file.get(), content.data(), content.size()))
        return refuse(error, IBS_FAILURE, system_reason("cannot write", errno));
    // An old file's mode, whatever the umask: given once the content is written under 0600,
    // and before the sync, which holds it too.
    if (kept != no_kept_mode && ::fchmod(file.get(), kept) != 0)
        return refuse(error, IBS_FAILURE,
                      system_reason("cannot give the temporary file its mode", errno));
    if (::fsync(file.get()) != 0)
        return refuse(error, IBS_FAILURE, system_reason("cannot sync", errno));
    if (!file.close())
        return refuse(error, IBS_FAILURE, system_reason("cannot write", errno));

    if (replace) {
        if (::renameat(folder, temporary->name.c_str(), folder, base.c_str()) != 0)
            return refuse(error, IBS_FAILURE, system_reason("cannot put it in place", errno));
        (void)temporary.release();
    } else {
        status = put_in_place(folder, temporary, base, error);
        if (status != IBS_OK)
            return status;
    }

    if (sync == FolderSync::later)
        return IBS_OK;
    if (!sync_folder(folder)) {
        (void)refuse(error, IBS_FAILURE, system_reason("cannot sync its folder", errno));
        // A new NAME is taken back; a replaced one cannot be, and stays with its new content.
        if (!replace)
            (void)::unlinkat(folder, base.c_str(), 0);
        return IBS_FAILURE;
    }
    return IBS_OK;
}

// NAME's folder, opened for an output put in it, and NAME's last component there.
ibs_status open_folder_of(const std::string &name, std::string &base, ScopedFd &folder,
                          ibs_error &error)
{
    std::string folder_name;
    const ibs_status status = split_name(name, folder_name, base, error);
    if (status != IBS_OK)
        return status;
    return open_folder(folder_name, folder, "cannot create a temporary file beside it", error);
}

}  // namespace

ibs_status put_file(const std::string &name, const Bytes &content, Secrecy secrecy, bool replace,
                    ibs_error &error, FolderSync sync)
{
    if (name == "-")
        return put_standard_output(content, error);
    std::string base;
    ScopedFd folder;
    const ibs_status status = open_folder_of(name, base, folder, error);
    if (status != IBS_OK)
        return status;
    return put_in_folder(folder.get(), base, content, secrecy, replace, error, sync);
}

ibs_status replace_in_place(const std::string &name, const Bytes &content, ibs_error &error)
{
    std::string base;
    ScopedFd folder;
    const ibs_status status = open_folder_of(name, base, folder, error);
    if (status != IBS_OK)
        return status;
    // The file itself, never what a link names: a link is refused, not replaced by a file.
    struct stat old {};
    if (::fstatat(folder.get(), base.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0)
        return refuse(error, IBS_FAILURE, system_reason("cannot open", errno));
    if (!S_ISREG(old.st_mode))
        return refuse(error, IBS_FAILURE, "is not a regular file: only a file is replaced");
    return put_in_folder(folder.get(), base, content, Secrecy::secret_file, true, error,
                         FolderSync::now, old.st_mode & 0777);
}

ibs_status put_file_beside(const WalkEntry &entry, const std::string &base, const Bytes &content,
                           Secrecy secrecy, bool replace, ibs_error &error, FolderSync sync)
{
    ScopedFd folder;
    const ibs_status status = open_walked_folder(entry, folder, error);
    if (status != IBS_OK)
        return status;
    return put_in_folder(folder.get(), base, content, secrecy, replace, error, sync);
}

ibs_status sync_folder_beside(const WalkEntry &entry, ibs_error &error)
{
    ScopedFd folder;
    const ibs_status status = open_walked_folder(entry, folder, error);
    if (status != IBS_OK)
        return status;
    if (!sync_folder(folder.get()))
        return refuse(error, IBS_FAILURE, system_reason("cannot sync its folder", errno));
    return IBS_OK;
}

void take_back_beside(const WalkEntry &entry, const std::string &base)
{
    ScopedFd folder;
    ibs_error error{};
    if (open_walked_folder(entry, folder, error) == IBS_OK)
        (void)::unlinkat(folder.get(), base.c_str(), 0);
}

std::string folder_of(const std::string &name)
{
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
}

ibs_status sync_folder_of(const std::string &name, ibs_error &error)
{
    ScopedFd folder;
    const ibs_status status = open_folder(folder_of(name), folder, "cannot sync its folder", error);
    if (status != IBS_OK)
        return status;
    if (!sync_folder(folder.get()))
        return refuse(error, IBS_FAILURE, system_reason("cannot sync its folder", errno));
    return IBS_OK;
}

void take_back_file(const std::string &name)
{
    (void)::unlinkat(AT_FDCWD, name.c_str(), 0);
}

ibs_status remove_file(const std::string &name, ibs_error &error)
{
    std::string folder_name;
    std::string base;
    ScopedFd folder;
    ibs_status status = split_name(name, folder_name, base, error);
    if (status == IBS_OK)
        status = open_folder(folder_name, folder, "cannot remove", error);
    if (status != IBS_OK)
        return status;
    if (::unlinkat(folder.get(), base.c_str(), 0) != 0)
        return refuse(error, IBS_FAILURE, system_reason("cannot remove", errno));
    if (!sync_folder(folder.get()))
        return refuse(error, IBS_FAILURE, system_reason("cannot sync its folder", errno));
    return IBS_OK;
}
