// The profile's rules for the texts that a caller passes: identities and namespaces.

#include "library/objects.h"

#include "library/profile/profile.h"

#include <string>

using library::guarded;

namespace {

// The text of (pointer, size), where a null pointer may stand for no bytes.
ibs_status check_text(const char *text, size_t size, Status (*check)(std::string_view),
                      ibs_error *error)
{
    return guarded(error, [&]() -> Status {
        if (text == nullptr && size != 0)
            return {IBS_INVALID_ARGUMENT, library::no_argument};
        return check(text == nullptr ? std::string_view() : std::string_view(text, size));
    });
}

}  // namespace

extern "C" {

ibs_status ibs_identity_check(const char *id, size_t id_size, ibs_error *error)
{
    return check_text(id, id_size, check_identity, error);
}

ibs_status ibs_namespace_check(const char *ns, size_t ns_size, ibs_error *error)
{
    return check_text(ns, ns_size, check_namespace, error);
}

}  // extern "C"
