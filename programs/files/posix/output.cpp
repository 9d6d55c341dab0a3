// The system's half of output.h on POSIX systems, in the steps that output.h describes.

#include "programs/files/output.h"

#include "core/owned.h"
#include "programs/files/descriptor.h"
#include "programs/files/output_steps.h"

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
using Temporary = Owned<TemporaryFile, remove_temporary>;

// NAME's folder and its last component. Every call below works relative to the folder's
// descriptor, so that the folder synced is the one the file went into.
bool split_name(const std::string &name, std::string &folder, std::string &base, std::string &why)
{
    const std::size_t slash = name.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") {
        why = "names a folder";
        return false;
    }
    return true;
}

bool open_folder(const std::string &folder, ScopedFd &owner, const char *what, std::string &why)
{
    owner.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!owner.valid()) {
        why = system_reason(what, errno);
        return false;
    }
    return true;
}

// Some file systems cannot sync a folder, and say so with EINVAL: there is nothing more to do.
bool sync_folder(int folder)
{
    return ::fsync(folder) == 0 || errno == EINVAL;
}

// .BASE.XXXXXX, created exclusively, so that no other file is ever written through it.
bool create_temporary(int folder, const std::string &base, Secrecy secrecy, TemporaryFile &created,
                      Temporary &temporary, ScopedFd &file, std::string &why)
{
    // A secret is never readable by others, not even before its content is written.
    const mode_t mode = secrecy == Secrecy::secret_file ? 0600 : 0644;
    for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
        std::string name;
        if (!temporary_name(base, name, why))
            return false;
        file.reset(::openat(folder, name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (file.valid()) {
            created.folder = folder;
            created.name = name;
            temporary.reset(&created);
            return true;
        }
        if (errno != EEXIST) {
            why = system_reason("cannot create a temporary file beside it", errno);
            return false;
        }
    }
    why = "cannot create a temporary file beside it: every name tried exists";
    return false;
}

// Gives the temporary file NAME's name unless NAME exists. rename with RENAME_NOREPLACE
// does it in one step; where the file system has no such rename, a hard link does it, and
// the temporary name is then removed.
bool put_in_place(int folder, Temporary &temporary, const std::string &base, std::string &why)
{
    const std::string &name = temporary->name;
#ifdef RENAME_NOREPLACE
    if (::renameat2(folder, name.c_str(), folder, base.c_str(), RENAME_NOREPLACE) == 0) {
        (void)temporary.release();
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        why = errno == EEXIST ? "already exists" : system_reason("cannot put it in place", errno);
        return false;
    }
#endif
    if (::linkat(folder, name.c_str(), folder, base.c_str(), 0) != 0) {
        why = errno == EEXIST ? "already exists" : system_reason("cannot put it in place", errno);
        return false;
    }
    if (::unlinkat(folder, name.c_str(), 0) != 0) {
        why = system_reason("cannot remove the temporary file", errno);
        // A failure leaves no NAME that this call made.
        (void)::unlinkat(folder, base.c_str(), 0);
        return false;
    }
    (void)temporary.release();
    return true;
}

}  // namespace

bool put_file(const std::string &name, const Bytes &content, Secrecy secrecy, bool replace,
              std::string &why)
{
    if (name == "-")
        return put_standard_output(content, why);
    std::string folder_name;
    std::string base;
    ScopedFd folder;
    if (!split_name(name, folder_name, base, why)
        || !open_folder(folder_name, folder, "cannot create a temporary file beside it", why))
        return false;

    TemporaryFile created;
    Temporary temporary;
    ScopedFd file;
    if (!create_temporary(folder.get(), base, secrecy, created, temporary, file, why))
        return false;
    if (!write_all(file.get(), content.data(), content.size())) {
        why = system_reason("cannot write", errno);
        return false;
    }
    if (::fsync(file.get()) != 0) {
        why = system_reason("cannot sync", errno);
        return false;
    }
    if (!file.close()) {
        why = system_reason("cannot write", errno);
        return false;
    }

    if (replace) {
        if (::renameat(folder.get(), temporary->name.c_str(), folder.get(), base.c_str()) != 0) {
            why = system_reason("cannot put it in place", errno);
            return false;
        }
        (void)temporary.release();
    } else if (!put_in_place(folder.get(), temporary, base, why)) {
        return false;
    }

    if (!sync_folder(folder.get())) {
        why = system_reason("cannot sync its folder", errno);
        // A new NAME is taken back; a replaced one cannot be, and stays with its new content.
        if (!replace)
            (void)::unlinkat(folder.get(), base.c_str(), 0);
        return false;
    }
    return true;
}

bool remove_file(const std::string &name, std::string &why)
{
    std::string folder_name;
    std::string base;
    ScopedFd folder;
    if (!split_name(name, folder_name, base, why)
        || !open_folder(folder_name, folder, "cannot remove", why))
        return false;
    if (::unlinkat(folder.get(), base.c_str(), 0) != 0) {
        why = system_reason("cannot remove", errno);
        return false;
    }
    if (!sync_folder(folder.get())) {
        why = system_reason("cannot sync its folder", errno);
        return false;
    }
    return true;
}
