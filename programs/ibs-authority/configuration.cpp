/*
 * Turns the TOML file into a Configuration, then loads the files and keys that it names into
 * Authority and TlsFiles. read_configuration comes first: it checks every table and key against
 * key_rows before a value is taken out, and the readers after it rely on those types. The loaders
 * need the finished Configuration, and load_authority compares the private key, from a file or a
 * token, with the fingerprint that load_public has just stored. Trouble ends a step at once with a
 * Failure, made by key_failure where one key is to blame, so what was being filled may be left
 * half done.
 */
#include "programs/ibs-authority/configuration.h"

#include "core/text.h"
#include "programs/files/console.h"
#include "programs/files/input.h"
#include "programs/files/output.h"
#include "programs/files/passphrase.h"
#include "programs/files/terminal.h"
#include "programs/ibs-authority/tokens.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <toml++/toml.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string_view>

namespace {

using BioPtr = Owned<BIO, BIO_free>;
using X509Ptr = Owned<X509, X509_free>;

enum class Type { text, number, texts };

// One key that the file may hold. A new key needs a row, or check_keys refuses it, and a line that
// reads it in read_configuration or a function it calls; the type here must fit the reader used
// there.
struct KeyRow {
    const char *table;
    const char *name;
    Type type;
    bool required;
};

// Every key that the file may hold. Of authority.key and authority.pkcs11, exactly one.
const KeyRow key_rows[] = {
    {"server", "listen", Type::text, true},
    {"server", "certificate", Type::text, true},
    {"server", "private_key", Type::text, true},
    {"server", "connections", Type::number, false},
    {"server", "trusted_proxies", Type::texts, false},
    {"authority", "public", Type::text, true},
    {"authority", "key", Type::text, false},
    {"authority", "pkcs11", Type::text, false},
    {"authority", "passphrase_file", Type::text, false},
    {"identities", "allow", Type::texts, true},
    {"database", "url", Type::text, true},
    {"email", "smtp", Type::text, true},
    {"email", "from", Type::text, true},
    {"email", "code_valid", Type::text, true},
    {"email", "code_key", Type::text, false},
    {"limits", "codes_per_identity_per_hour", Type::number, false},
    {"limits", "requests_per_address_per_minute", Type::number, false},
};

// The words that follow "must be " in check_keys. The return after the switch is for a value
// outside the enumeration.
const char *type_name(Type type)
{
    switch (type) {
    case Type::text:
        return "a string";
    case Type::number:
        return "an integer";
    case Type::texts:
        return "an array of strings";
    }
    return "";
}

// An empty array passes as texts, since all_of holds for no items; a reader that needs at least
// one, as for identities.allow, has to test for it.
bool of_type(const toml::node &node, Type type)
{
    switch (type) {
    case Type::text:
        return node.is_string();
    case Type::number:
        return node.is_integer();
    case Type::texts: {
        const toml::array *array = node.as_array();
        return array != nullptr
               && std::all_of(array->begin(), array->end(),
                              [](const toml::node &item) { return item.is_string(); });
    }
    }
    return false;
}

// A path in the file, against the file's folder.
std::string resolved(const Configuration &config, const std::string &path)
{
    // With the file conf/a.toml, tls.pem becomes conf/tls.pem and /k/tls.pem stays as it is. With
    // the file a.toml, which has no slash, both stay, and a relative path is then taken from the
    // working folder. An empty path does not stay empty under conf/a.toml: it becomes conf/.
    if ((!path.empty() && path.front() == '/') || config.file.find('/') == std::string::npos)
        return path;
    return folder_of(config.file) + "/" + path;
}

std::string text_of(const toml::table &file, const char *table, const char *name)
{
    // Gives an empty string when the table or the key is absent. as_string is used without a test
    // for null, which holds only after check_keys has found the value to be a string.
    const toml::node *node = file[table][name].node();
    return node == nullptr ? std::string() : std::string(node->as_string()->get());
}

std::vector<std::string> texts_of(const toml::table &file, const char *table, const char *name)
{
    // An absent key and an empty array both give an empty list. The items are strings because
    // check_keys has looked at each one.
    std::vector<std::string> texts;
    if (const toml::array *array = file[table][name].as_array())
        for (const toml::node &item : *array)
            texts.emplace_back(item.as_string()->get());
    return texts;
}

// An integer key between 1 and at_most, or its default.
Failure number_of(const Configuration &config, const toml::table &file, const char *table,
                  const char *name, std::int64_t at_most, unsigned &value)
{
    const toml::node *node = file[table][name].node();
    // Leaves value alone, so the default that Configuration{} put there stands.
    if (node == nullptr)
        return {};
    const std::int64_t given = node->as_integer()->get();
    // Compared in 64 bits before the cast, so 4294967297 is refused and not cut down to 1. For
    // server.connections, at most 4096, both 0 and 4097 are refused.
    if (given < 1 || given > at_most)
        return key_failure(config, std::string(table) + "." + name,
                           "must be between 1 and " + std::to_string(at_most));
    value = static_cast<unsigned>(given);
    return {};
}

// Every table and key known and of its type, and the required ones there.
Failure check_keys(const Configuration &config, const toml::table &file)
{
    // Goes through what the file holds first, so that a misspelt name is reported as unknown and
    // not as a required key that is missing.
    for (const auto &[table_name, table_node] : file) {
        const std::string table(table_name.str());
        const toml::table *entries = table_node.as_table();
        const bool known = std::any_of(std::begin(key_rows), std::end(key_rows),
                                       [&](const KeyRow &row) { return table == row.table; });
        // Tested before the node's kind: a top-level port = 1 gives "no such table", while server
        // = 1 gives "must be a table".
        if (!known)
            return key_failure(config, table, "no such table");
        if (entries == nullptr)
            return key_failure(config, table, "must be a table");
        for (const auto &[key_name, node] : *entries) {
            const std::string key(key_name.str());
            std::string whole = table;
            whole += ".";
            whole += key;
            // Table and name must match together: a key named key is known in [authority] but not
            // in [server].
            const KeyRow *row = std::find_if(
                std::begin(key_rows), std::end(key_rows), [&](const KeyRow &candidate) {
                    return table == candidate.table && key == candidate.name;
                });
            if (row == std::end(key_rows))
                return key_failure(config, whole, "no such key");
            if (!of_type(node, row->type))
                return key_failure(config, whole, std::string("must be ") + type_name(row->type));
        }
    }
    // [email]'s keys are required only where the table is there.
    for (const KeyRow &row : key_rows)
        if (row.required && file[row.table][row.name].node() == nullptr
            && (std::string_view(row.table) != "email" || file.contains("email")))
            return key_failure(config, std::string(row.table) + "." + row.name, "is missing");
    return {};
}

// HOST:PORT, an IPv6 host in brackets; a port of 0 lets the system choose one.
Failure read_listen(Configuration &config)
{
    const std::string &listen = config.listen;
    // The last colon parts host and port, since an IPv6 host has colons of its own: [::1]:8443
    // gives [::1] and 8443.
    const std::size_t colon = listen.rfind(':');
    const auto refused = [&]() {
        return key_failure(config, "server.listen",
                           "must be HOST:PORT, such as 127.0.0.1:8443 or [::1]:8443");
    };
    if (colon == std::string::npos || colon == 0 || colon + 1 == listen.size()
        || listen.size() - colon > 6)
        return refused();
    config.host = listen.substr(0, colon);
    config.port = listen.substr(colon + 1);
    if (config.host.front() == '[') {
        // A size under 3 means that nothing stands between the brackets, as in [].
        if (config.host.size() < 3 || config.host.back() != ']')
            return refused();
        // The brackets belong to the notation, not to the address: [::1] becomes ::1.
        config.host = config.host.substr(1, config.host.size() - 2);
    }
    // The digits are checked before stol, which throws on text that is no number. The port is one
    // to five digits by now, so at most 99999, which fits a long; 65535 passes and 65536 is
    // refused.
    if (!std::all_of(config.port.begin(), config.port.end(),
                     [](char c) { return c >= '0' && c <= '9'; })
        || std::stol(config.port) > 65535)
        return refused();
    return {};
}

Failure read_database(Configuration &config, const std::string &url)
{
    constexpr std::string_view sqlite = "sqlite:";
    // The size test refuses a bare sqlite: with no path after it.
    if (url.compare(0, sqlite.size(), sqlite) == 0 && url.size() > sqlite.size()) {
        // Only the path is set against the file's folder, and the prefix is put back: with
        // conf/a.toml, sqlite:ibs.db becomes sqlite:conf/ibs.db.
        config.database = std::string(sqlite) + resolved(config, url.substr(sqlite.size()));
        return {};
    }
    // The counts are the lengths of the prefixes and must change with them. The URI is kept whole,
    // with no path resolved in it.
    if (url.compare(0, 13, "postgresql://") == 0 || url.compare(0, 11, "postgres://") == 0) {
        config.database = url;
        return {};
    }
    return key_failure(config, "database.url", "must be sqlite:PATH or a postgresql:// URI");
}

// [email], where the file has it: the mail server's URL, an address to send from, how long
// a code is valid (at most a day) and where the codes' key is.
Failure read_email(Configuration &config, const toml::table &file)
{
    // Without the table the other mail settings keep their defaults, and load_code_key does
    // nothing.
    config.email = file.contains("email");
    if (!config.email)
        return {};
    config.smtp = text_of(file, "email", "smtp");
    if (config.smtp.compare(0, 7, "smtp://") != 0 && config.smtp.compare(0, 8, "smtps://") != 0)
        return key_failure(config, "email.smtp", "must be an smtp:// or smtps:// URL");
    if (config.smtp.find_first_of(" \t\r\n") != std::string::npos)
        return key_failure(config, "email.smtp", "must be a URL, without spaces");
    config.mail_from = text_of(file, "email", "from");
    if (!email_form(config.mail_from))
        return key_failure(config, "email.from", "must be an address, LOCAL@DOMAIN");
    const std::string valid = text_of(file, "email", "code_valid");
    // 86400 seconds is the limit, so 24h passes; 10m gives 600.
    if (!read_duration(valid, 86400, config.code_valid))
        return key_failure(config, "email.code_valid",
                           "must be a duration such as 10m or 1h, at most 24h");
    // Without code_key the name is codes.key beside the configuration file. The file need not
    // exist yet: load_code_key makes it.
    config.code_key_file = resolved(config, file["email"]["code_key"].node() == nullptr
                                                ? std::string("codes.key")
                                                : text_of(file, "email", "code_key"));
    return {};
}

Failure read_file(const Configuration &config, const std::string &key, const std::string &name,
                  Bytes &text)
{
    ibs_error error{};
    // The reason given names both the configuration key and the file, so that the reader knows
    // which setting led there.
    if (read_small_file(name, text, error) != IBS_OK)
        return key_failure(config, key, shown_name(name) + ": " + error.reason);
    return {};
}

const std::uint8_t *data_of(const Bytes &text)
{
    // An empty vector may give a null pointer, so an empty file is passed on as a pointer to one
    // byte with a size of 0. Its address stays valid because it is static.
    static const std::uint8_t nothing = 0;
    return text.empty() ? &nothing : text.data();
}

// A PEM password callback that gives none: an encrypted TLS key is refused, never asked for.
int no_password(char * /*buffer*/, int /*size*/, int /*writing*/, void * /*data*/)
{
    // With no callback at all, OpenSSL would ask on the terminal itself.
    return -1;
}

}  // namespace

// Builds reasons such as "server.listen: must be HOST:PORT", laid to the configuration file. It
// uses config.file, which must therefore be set before anything can fail this way.
Failure key_failure(const Configuration &config, const std::string &key, const std::string &why)
{
    return failure_of(Exit::failed, shown_name(config.file), key + ": " + why);
}

Failure read_configuration(const std::string &file, Configuration &config)
{
    // Starts from the defaults, so nothing of an earlier reading is left. The file's name is set
    // at once because resolved and key_failure both need it.
    config = Configuration{};
    config.file = file;
    Bytes text;
    ibs_error error{};
    if (read_small_file(file, text, error) != IBS_OK)
        return file_failure(file, error);
    toml::table parsed;
    try {
        parsed = toml::parse(
            std::string_view(reinterpret_cast<const char *>(data_of(text)), text.size()));
    } catch (const toml::parse_error &refused) {
        // The parser's description may quote from the file, so it is escaped before it is shown.
        return file_failure(file, "line " + std::to_string(refused.source().begin.line) + ": "
                                      + escape_text(refused.description()));
    }
    // Has to come before any text_of, texts_of or number_of: they take each value as its type
    // without testing it.
    if (Failure failure = check_keys(config, parsed))
        return failure;
    config.listen = text_of(parsed, "server", "listen");
    if (Failure failure = read_listen(config))
        return failure;
    config.certificate = resolved(config, text_of(parsed, "server", "certificate"));
    config.private_key = resolved(config, text_of(parsed, "server", "private_key"));
    if (Failure failure =
            number_of(config, parsed, "server", "connections", 4096, config.connections))
        return failure;
    config.trusted_proxies = texts_of(parsed, "server", "trusted_proxies");
    config.public_file = resolved(config, text_of(parsed, "authority", "public"));
    config.pkcs11 = text_of(parsed, "authority", "pkcs11");
    // Resolved only where the key is there. An absent one would otherwise become the folder and a
    // slash, and the test below would take it as given.
    if (parsed["authority"]["key"].node() != nullptr)
        config.key_file = resolved(config, text_of(parsed, "authority", "key"));
    // Equal when both are empty or both are filled, so it refuses neither and both with one
    // comparison.
    if (config.key_file.empty() == config.pkcs11.empty())
        return key_failure(config, "authority.key",
                           "give either authority.key or authority.pkcs11, the key in a token");
    if (!config.pkcs11.empty() && parsed["authority"]["passphrase_file"].node() != nullptr)
        return key_failure(config, "authority.passphrase_file",
                           "is for authority.key: a token's PIN comes from its URI's pin-source");
    if (parsed["authority"]["passphrase_file"].node() != nullptr)
        config.passphrase_file = resolved(config, text_of(parsed, "authority", "passphrase_file"));
    config.allow = texts_of(parsed, "identities", "allow");
    // The key is required, but allow = [] passes check_keys and is caught here.
    if (config.allow.empty())
        return key_failure(config, "identities.allow", "names no pattern: no identity could enrol");
    // The patterns go through the same check as the identities themselves, so a malformed one
    // stops the start and does not sit there matching nothing.
    for (const std::string &pattern : config.allow)
        if (ibs_identity_check(pattern.data(), pattern.size(), &error) != IBS_OK)
            return key_failure(config, "identities.allow",
                               escape_text(pattern) + ": " + error.reason);
    if (Failure failure = read_database(config, text_of(parsed, "database", "url")))
        return failure;
    if (Failure failure = read_email(config, parsed))
        return failure;
    // The limits are stored as unsigned but held to what an int can carry, so they can be passed
    // on as an int without changing.
    const std::int64_t most = std::numeric_limits<int>::max();
    if (Failure failure = number_of(config, parsed, "limits", "codes_per_identity_per_hour", most,
                                    config.codes_per_identity_per_hour))
        return failure;
    return number_of(config, parsed, "limits", "requests_per_address_per_minute", most,
                     config.requests_per_address_per_minute);
}

Failure load_public(const Configuration &config, Authority &authority)
{
    Bytes text;
    if (Failure failure = read_file(config, "authority.public", config.public_file, text))
        return failure;
    ibs_public *read = nullptr;
    ibs_error error{};
    const ibs_status status = ibs_public_read(data_of(text), text.size(), &read, &error);
    // Taken into ownership before the status is looked at, so the early return has nothing to
    // free.
    authority.public_key.reset(read);
    if (status != IBS_OK)
        return key_failure(config, "authority.public",
                           shown_name(config.public_file) + ": " + error.reason);
    // The file's own bytes are kept, not the key written out again.
    authority.public_pem.assign(text.begin(), text.end());
    unsigned char fingerprint[IBS_FINGERPRINT_BYTES];
    ibs_public_fingerprint(read, fingerprint);
    // load_token and load_authority compare against this text and check prints it, so it must be
    // set before any private key is loaded.
    authority.fingerprint = to_hex(fingerprint, sizeof fingerprint);
    return {};
}

namespace {

// The key in the token that authority.pkcs11 names, its PIN file taken from the file's
// folder, and its public half checked against authority.public's. The server's session is
// reopened when the token loses it, with the PIN read now.
Failure load_token(const Configuration &config, Authority &authority)
{
    ibs_public *read = nullptr;
    ibs_error error{};
    // resolved(config, ".") gives the configuration's folder: conf/. for conf/a.toml, and . for a
    // file named without a slash.
    const ibs_status status = token_open(config.pkcs11, resolved(config, "."), authority.token,
                                         &read, error, TokenSession::reopened);
    // Owns the public half from here on, whichever way the function returns.
    const PublicPtr derived(read);
    if (status != IBS_OK)
        return key_failure(config, "authority.pkcs11", error.reason);
    unsigned char mine[IBS_FINGERPRINT_BYTES];
    ibs_public_fingerprint(read, mine);
    // Both sides are hex made by to_hex, so comparing the texts compares the fingerprints.
    if (to_hex(mine, sizeof mine) != authority.fingerprint)
        return key_failure(config, "authority.pkcs11",
                           "the token's key is not the key of authority.public's authority");
    return {};
}

}  // namespace

Failure load_authority(const Configuration &config, Authority &authority)
{
    // First on both paths: the token's key and the file's key are each checked against what this
    // stores.
    if (Failure failure = load_public(config, authority))
        return failure;
    if (!config.pkcs11.empty())
        return load_token(config, authority);
    Bytes text;
    if (Failure failure = read_file(config, "authority.key", config.key_file, text))
        return failure;
    const std::string shown = shown_name(config.key_file);
    ibs_authority *read = nullptr;
    ibs_error error{};
    // Tried without a passphrase first, so a key in the clear asks for nothing. Only
    // IBS_PASSPHRASE_NEEDED leads to a second try; another failure goes on to the report below.
    ibs_status status = ibs_authority_read(data_of(text), text.size(), nullptr, 0, &read, &error);
    if (status == IBS_PASSPHRASE_NEEDED) {
        Bytes passphrase;
        // A passphrase file goes before the terminal, so a server that has one starts without
        // anybody there.
        if (!config.passphrase_file.empty())
            status = read_passphrase_file(config.passphrase_file, PassphraseUse::open_file,
                                          passphrase, error);
        else if (have_terminal())
            status = ask_passphrase("Passphrase for " + shown + ": ", PassphraseUse::open_file,
                                    passphrase, error);
        else
            status = refuse(error, IBS_PASSPHRASE_NEEDED,
                            "it is encrypted, and there is no terminal to ask for its passphrase: "
                            "give authority.passphrase_file");
        // Trouble in getting the passphrase is laid to the setting behind it: to
        // authority.passphrase_file where one is given, otherwise to the key.
        if (status != IBS_OK && config.passphrase_file.empty())
            return key_failure(config, "authority.key", error.reason);
        if (status != IBS_OK)
            return key_failure(config, "authority.passphrase_file",
                               shown_name(config.passphrase_file) + ": " + error.reason);
        // A passphrase that does not open the key shows up in this status, and is reported after
        // the block.
        status = ibs_authority_read(data_of(text), text.size(), passphrase.data(),
                                    passphrase.size(), &read, &error);
    }
    authority.key.reset(read);
    if (status != IBS_OK)
        return key_failure(config, "authority.key", shown + ": " + error.reason);
    ibs_public *made = nullptr;
    // The public half is worked out from the private key and compared by fingerprint, so that a
    // key of another authority stops the start instead of being used beside a public file that it
    // does not fit.
    status = ibs_authority_public(read, &made, &error);
    const PublicPtr derived(made);
    if (status != IBS_OK)
        return key_failure(config, "authority.key", shown + ": " + error.reason);
    unsigned char mine[IBS_FINGERPRINT_BYTES];
    ibs_public_fingerprint(made, mine);
    if (to_hex(mine, sizeof mine) != authority.fingerprint)
        return key_failure(config, "authority.key",
                           shown + " is not the key of authority.public's authority");
    return {};
}

namespace {

// Writes a new key to a file of its own, then links it to name: of two instances that make
// it at once, one link wins and both read its key.
Failure make_code_key(const Configuration &config)
{
    std::array<unsigned char, code_key_bytes> key{};
    // mkstemp needs the six X's and writes the name it chose over them. The file lies beside the
    // final one because a hard link cannot cross file systems.
    std::string made = config.code_key_file + ".XXXXXX";
    // Without random bytes no file is made, and the -1 makes each step below fail.
    const int file =
        RAND_priv_bytes(key.data(), static_cast<int>(key.size())) == 1 ? mkstemp(made.data()) : -1;
    // The key must be whole and flushed to disk before it gets its final name, or another instance
    // could read a short one. A partial write counts as a failure.
    const bool written = file >= 0 && fchmod(file, 0600) == 0
                         && write(file, key.data(), key.size()) == static_cast<ssize_t>(key.size())
                         && fsync(file) == 0;
    OPENSSL_cleanse(key.data(), key.size());
    // Worked out apart from written, so that the file is closed even when writing it failed.
    const bool closed = file >= 0 && close(file) == 0;
    // EEXIST counts as success: another instance was first, its key stays, and load_code_key reads
    // that one. link does not replace an existing file, as rename would. errno is read straight
    // after link, before unlink can change it.
    const bool linked =
        written && closed
        && (link(made.c_str(), config.code_key_file.c_str()) == 0 || errno == EEXIST);
    // Removes the temporary name only; a key that was linked lives on under its final name.
    if (file >= 0)
        (void)unlink(made.c_str());
    if (!linked)
        return key_failure(config, "email.code_key",
                           shown_name(config.code_key_file) + ": cannot make it");
    return {};
}

}  // namespace

Failure load_code_key(const Configuration &config, Authority &authority)
{
    if (!config.email)
        return {};
    struct stat status {};
    // Only a file that is not there leads to a new key. On any other failure of stat the read
    // below reports the reason, and nothing is made.
    if (stat(config.code_key_file.c_str(), &status) != 0 && errno == ENOENT)
        if (Failure failure = make_code_key(config))
            return failure;
    if (Failure failure =
            read_file(config, "email.code_key", config.code_key_file, authority.code_key))
        return failure;
    // A longer key is accepted. A short or empty file is refused and not made anew, so what was
    // there is left for its owner to look at.
    if (authority.code_key.size() < code_key_bytes)
        return key_failure(config, "email.code_key",
                           shown_name(config.code_key_file) + ": must hold at least "
                               + std::to_string(code_key_bytes) + " bytes");
    return {};
}

Failure load_tls(const Configuration &config, TlsFiles &tls)
{
    Bytes certificate;
    if (Failure failure = read_file(config, "server.certificate", config.certificate, certificate))
        return failure;
    if (Failure failure =
            read_file(config, "server.private_key", config.private_key, tls.private_key))
        return failure;
    // The BIOs read these buffers in place without a copy, so the vectors must neither change nor
    // go away until both have been parsed. data_of matters here: BIO_new_mem_buf fails on a null
    // pointer, and an empty file would then be reported as out of memory.
    const BioPtr certificate_bio(
        BIO_new_mem_buf(data_of(certificate), static_cast<int>(certificate.size())));
    const BioPtr key_bio(
        BIO_new_mem_buf(data_of(tls.private_key), static_cast<int>(tls.private_key.size())));
    if (!certificate_bio || !key_bio)
        return failure_of(Exit::failed, "", "out of memory");
    // Reads the first certificate in the file, which must therefore be the server's own; ones
    // after it are not looked at here but stay in the text handed on.
    const X509Ptr leaf(PEM_read_bio_X509(certificate_bio.get(), nullptr, no_password, nullptr));
    if (!leaf)
        return key_failure(config, "server.certificate",
                           shown_name(config.certificate) + ": not a PEM certificate");
    const PkeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, no_password, nullptr));
    if (!key)
        return key_failure(config, "server.private_key",
                           shown_name(config.private_key) + ": not a PEM private key in the clear");
    // Finds a certificate and a key that do not belong together now, not at the first connection.
    if (X509_check_private_key(leaf.get(), key.get()) != 1)
        return key_failure(config, "server.private_key",
                           shown_name(config.private_key)
                               + " is not the key of server.certificate");
    // The whole file is passed on, with whatever follows the first certificate.
    tls.certificate.assign(certificate.begin(), certificate.end());
    // The closing zero lets the key be read as a C string, and makes the vector one byte longer
    // than the file. It is added only now, since growing the vector may move the bytes that
    // key_bio points to.
    tls.private_key.push_back(0);
    return {};
}
