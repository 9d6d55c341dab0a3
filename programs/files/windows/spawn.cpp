// The system's half of spawn.h on Windows: no program of ibs's runs another there (ibs-git and
// ibs enrol's client are POSIX programs), so running one beside, or becoming one, is refused.

#include "programs/files/spawn.h"

#include "programs/files/error.h"

ibs_status run_beside(const std::string &name, const std::vector<std::string> & /*args*/,
                      int &status, ibs_error &error)
{
    status = -1;
    return refuse(error, IBS_FAILURE, name + " runs on POSIX systems only");
}

ibs_status become_program(const std::vector<std::string> &argv, bool &missing, ibs_error &error)
{
    missing = true;
    return refuse(error, IBS_FAILURE,
                  (argv.empty() ? std::string("a program") : argv.front())
                      + " is not run on Windows");
}
