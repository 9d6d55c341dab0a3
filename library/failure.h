#ifndef IBS_LIBRARY_FAILURE_H
#define IBS_LIBRARY_FAILURE_H

// How every function beneath the C interface answers: done, or one failure as one value, the
// status that the C interface gives for it with a one-line reason (no file name, no "ibs: ").
// The C calls turn it into their ibs_status and ibs_error in one place, library::answer.

#include "library/include/ibs.h"

#include <string>

// Status{} is done; {IBS_MALFORMED, "PEM: no BEGIN line"} is a failure and why.
struct [[nodiscard]] Status {
    ibs_status code = IBS_OK;
    std::string why;  // empty when done
    [[nodiscard]] bool ok() const { return code == IBS_OK; }
};

// The same failure under the status that the caller gives it: a refusal of the library's
// own key is a failure; an identity that breaks the rules, read from a file, makes the file
// malformed.
inline Status told_as(ibs_status code, Status status)
{
    if (!status.ok())
        status.code = code;
    return status;
}

#endif
