#ifndef IBS_AUTHORITY_CONFIGURATION_H
#define IBS_AUTHORITY_CONFIGURATION_H

// The server's configuration file (TOML) and what it names: the TLS certificate and key,
// the authority's keys and the database. Every path in the file is relative to the file's
// folder. A configuration that is wrong in any way is one failure, "FILE: TABLE.KEY: WHY",
// before anything listens.

#include "core/bytes.h"
#include "core/owned.h"
#include "programs/files/error.h"
#include "programs/files/token.h"

#include <ibs.h>

#include <cstdint>
#include <string>
#include <vector>

using AuthorityPtr = Owned<ibs_authority, ibs_authority_free>;
using PublicPtr = Owned<ibs_public, ibs_public_free>;
using UserKeyPtr = Owned<ibs_user_key, ibs_user_key_free>;

// The program's name, which begins each of its error lines.
constexpr const char *authority_program = "ibs-authority";

struct Configuration {
    std::string file;  // as it was given
    std::string listen;
    std::string host;  // listen's two halves, an IPv6 address without its brackets
    std::string port;
    std::string certificate;  // the paths, resolved against the file's folder
    std::string private_key;
    unsigned connections = 64;
    std::vector<std::string> trusted_proxies;
    std::string public_file;
    std::string key_file;         // empty when the key is in a token
    std::string pkcs11;           // the token key's URI, as it was written
    std::string passphrase_file;  // empty: asked on the terminal, if the key is encrypted
    std::vector<std::string> allow;
    std::string database;  // "sqlite:" and a resolved path, or libpq's URI as it was written
    bool email = false;    // the email method, on where the file has [email]
    std::string smtp;      // smtp:// or smtps://, as libcurl takes it
    std::string mail_from;
    std::int64_t code_valid = 0;  // seconds
    std::string code_key_file;
    unsigned codes_per_identity_per_hour = 5;
    unsigned requests_per_address_per_minute = 60;
};

// Reads and checks the file: every table and key known, of its type, in range.
Failure read_configuration(const std::string &file, Configuration &config);

// The authority as the server uses it: its key (read from its file, or in a token), its
// public key (the file, and the key read from it), and A in hex.
struct Authority {
    AuthorityPtr key;
    TokenKeyPtr token;
    PublicPtr public_key;
    std::string public_pem;
    std::string fingerprint;
    Bytes code_key;  // the email method's HMAC key for its codes, when it is on
};

// Reads the public key, then the secret key (with passphrase_file's passphrase, or one asked
// on the terminal as ibs asks it) or opens the token's, and checks that the two belong
// together.
Failure load_authority(const Configuration &config, Authority &authority);

// The email method's key for its codes, code_key_file's 32 bytes: read, or made (0600) where
// there is no such file. Nothing when the method is off.
Failure load_code_key(const Configuration &config, Authority &authority);

// The public key alone, and its A: what token and log need.
Failure load_public(const Configuration &config, Authority &authority);

// The TLS certificate chain and its key, PEM, checked to belong together.
struct TlsFiles {
    std::string certificate;
    Bytes private_key;  // NUL-terminated, as libmicrohttpd takes it
};
Failure load_tls(const Configuration &config, TlsFiles &tls);

// The failure of the configuration's key ("server.listen") for why.
Failure key_failure(const Configuration &config, const std::string &key, const std::string &why);

#endif
