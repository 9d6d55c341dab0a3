// What a file is, as ibs show tells it.

#include "library/objects.h"

#include "library/formats/summary.h"

using library::guarded;

namespace {

// Has no default, so a compiler that warns of unhandled enumerators will point here when FileKind
// grows. The return after the switch is for a value that is none of them.
ibs_kind kind_of(FileKind kind)
{
    switch (kind) {
    case FileKind::authority_public_key:
        return IBS_KIND_PUBLIC;
    case FileKind::authority_private_key:
        return IBS_KIND_AUTHORITY;
    case FileKind::user_key:
        return IBS_KIND_USER_KEY;
    case FileKind::encrypted_private_key:
        return IBS_KIND_ENCRYPTED;
    case FileKind::signature:
        return IBS_KIND_SIGNATURE;
    }
    return IBS_KIND_UNKNOWN;
}

}  // namespace

extern "C" {

ibs_status ibs_file_check(const uint8_t *file, size_t file_size, ibs_kind *kind, ibs_error *error)
{
    return guarded(error, [&]() -> Status {
        if (kind != nullptr)
            *kind = IBS_KIND_UNKNOWN;
        if (file == nullptr || kind == nullptr)
            return {IBS_INVALID_ARGUMENT, library::no_argument};
        FileSummary summary;
        if (Status status = describe_file(library::file_text(file, file_size), summary);
            !status.ok())
            return status;
        *kind = kind_of(summary.kind);
        return {};
    });
}

// The status can be dropped because kind tells the same: it stays IBS_KIND_UNKNOWN on any failure,
// a null file included. A caller who wants the reason uses ibs_file_check.
ibs_kind ibs_file_kind(const uint8_t *file, size_t file_size)
{
    ibs_kind kind = IBS_KIND_UNKNOWN;
    (void)ibs_file_check(file, file_size, &kind, nullptr);
    return kind;
}

}  // extern "C"
