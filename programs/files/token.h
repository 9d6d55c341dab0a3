#ifndef IBS_FILES_TOKEN_H
#define IBS_FILES_TOKEN_H

// The authority's key in a PKCS#11 token, named by its RFC 7512 URI: the key never leaves the
// token, which makes g as RSA's raw private operation (CKM_RSA_X_509) on the representative I
// that ibs_extract_begin gives, checked and made into the user key by ibs_extract_finish.
// POSIX systems only: Windows' half refuses. Each function returns IBS_OK, or another status
// with a one-line reason in error.

#include <ibs.h>

#include <memory>
#include <string>

struct TokenKey;  // the module loaded, a session logged in, the key's handle
struct TokenKeyClose {
    void operator()(TokenKey *key) const;
};
using TokenKeyPtr = std::unique_ptr<TokenKey, TokenKeyClose>;

// How long a key's session serves: one command's operations, or a server's, which keeps the
// PIN (in memory that is cleared) to open a new session and log in again when the token loses
// the one it had.
enum class TokenSession { once, reopened };

// Opens the private key that uri names: its module-path loaded, the token found by its
// label, logged in with the PIN of pin-source's file (a relative path taken from folder) or,
// without pin-source, asked on the terminal. A key that is extractable or not sensitive is
// refused, and so is pin-value: a PIN written in the URI is a secret in a file or command line.
// authority is the token's public half, for the caller to compare with the one it trusts.
ibs_status token_open(const std::string &uri, const std::string &folder, TokenKeyPtr &key,
                      ibs_public **authority, ibs_error &error,
                      TokenSession session = TokenSession::once);

// The user key of id, made by the token's key and checked against authority (its public half).
// Safe to call from several threads at once. With TokenSession::reopened, a session that the
// token lost (its module answers the operation CKR_SESSION_HANDLE_INVALID, CKR_SESSION_CLOSED,
// CKR_USER_NOT_LOGGED_IN, CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT or CKR_DEVICE_ERROR) is
// replaced by a new one, logged in again, and the operation tried once more; reopened, when
// given, is then set to true.
ibs_status token_extract(TokenKey &key, const ibs_public *authority, const std::string &id,
                         ibs_user_key **user_key, ibs_error &error, bool *reopened = nullptr);

#endif
