#ifndef IBS_FILES_OUTPUT_STEPS_H
#define IBS_FILES_OUTPUT_STEPS_H

// The steps of put_file that are the same on every system; each system's output.cpp takes
// the others with its own calls.

#include "core/bytes.h"
#include "programs/files/error.h"

#include <string>

// How many names a temporary file tries before it gives up: each is taken only when
// another file has it already.
constexpr int temporary_attempts = 100;

// .BASE.XXXXXX, the temporary name beside BASE, its letters drawn at random. IBS_FAILURE,
// with its reason, when there are no random bytes.
ibs_status temporary_name(const std::string &base, std::string &name, ibs_error &error);

// Whether base, a last component, has the shape of a name that temporary_name makes.
bool is_temporary_name(const std::string &base);

// Writes content to standard output, after what the program printed before it, and not
// through stdio, whose buffer would keep a copy of a secret. IBS_FAILURE when it cannot.
ibs_status put_standard_output(const Bytes &content, ibs_error &error);

#endif
