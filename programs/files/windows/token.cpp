/*
 * Answers both token calls with IBS_FAILURE and one fixed reason, leaving the caller's key,
 * authority and user key as they were. TokenKey is empty and is there so that its deleter has a
 * complete type to delete.
 */
#include "programs/files/token.h"

#include "programs/files/error.h"

struct TokenKey {};

void TokenKeyClose::operator()(TokenKey *key) const
{
    delete key;
}

ibs_status token_open(const std::string & /*uri*/, const std::string & /*folder*/,
                      TokenKeyPtr & /*key*/, ibs_public ** /*authority*/, ibs_error &error,
                      TokenSession /*session*/)
{
    return refuse(error, IBS_FAILURE, "PKCS#11 keys are for POSIX systems");
}

ibs_status token_extract(TokenKey & /*key*/, const ibs_public * /*authority*/,
                         const std::string & /*id*/, ibs_user_key ** /*user_key*/, ibs_error &error,
                         bool * /*reopened*/)
{
    return refuse(error, IBS_FAILURE, "PKCS#11 keys are for POSIX systems");
}
