#ifndef IBS_FILES_ERROR_H
#define IBS_FILES_ERROR_H

// How a program's calls fail, files/'s and ibs's commands' alike: as the library's calls do,
// with its status and a one-line reason in its ibs_error, so that every failure reaches the
// user by one path, whoever found it.

#include <ibs.h>

#include <string>

// Sets error's reason to why, as the library's calls set theirs (one cut where a character
// begins, ending in "...", should it not fit), and returns status.
ibs_status refuse(ibs_error &error, ibs_status status, const std::string &why);

#endif
