/*
 * Opens an RSA private key held by a PKCS#11 module and has the token do raw RSA with it.
 * token_open parses the URI, loads the module, opens a session on the token with the given label,
 * logs in, finds the key and checks it, in that order, since each step uses what the one before
 * left in the TokenKey. token_extract then sends a representative to the token and has
 * ibs_extract_finish make the user key from the root. The TokenKey is the shared state: its mutex
 * lets one thread at a time use the session, and a key opened as reopened may have that session
 * replaced under the same lock. A failure at any step ends in a one-line reason, and TokenKeyClose
 * undoes however much was done.
 */
#include "programs/files/token.h"

#include "core/bytes.h"
#include "core/owned.h"
#include "programs/files/passphrase.h"

#include <dlfcn.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <p11-kit/pkcs11.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

struct TokenKey {
    // The handle from dlopen. calls points into this module, so the module must stay loaded for as
    // long as calls is used.
    void *module = nullptr;
    CK_FUNCTION_LIST *calls = nullptr;
    bool initialized = false;  // by us, so ours to finalize
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    std::mutex operation;  // a session does one operation at a time, or is reopened
    // What finds the key again in a new session: the URI's token, object and id, and, with
    // TokenSession::reopened alone, the PIN (cleared when it goes).
    std::map<std::string, std::string> named;
    Bytes pin;
    // Set by token_open once the whole opening has worked; until then pin is empty and reopen
    // would have nothing to log in with.
    bool reopens = false;
};

// Works on a key opened only in part: each step is skipped when its field still has its initial
// value. The order matters, since C_CloseSession needs a library not yet finalized, and both calls
// are code in the module that dlclose may unmap. No token_extract may still be running on the key.
void TokenKeyClose::operator()(TokenKey *key) const
{
    if (key->session != CK_INVALID_HANDLE)
        key->calls->C_CloseSession(key->session);
    if (key->initialized)
        key->calls->C_Finalize(nullptr);
    if (key->module != nullptr)
        dlclose(key->module);
    delete key;
}

namespace {

using Bio = Owned<BIO, BIO_free>;
using ParamBuild = Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Params = Owned<OSSL_PARAM, OSSL_PARAM_free>;

// What a URI names, its attributes percent-decoded.
struct TokenUri {
    std::map<std::string, std::string> path;   // token, object, type, id
    std::map<std::string, std::string> query;  // module-path, pin-source
};

// The value of one hexadecimal digit of either case, so 'b' and 'B' both give 11, or -1 for any
// other character.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Each %XX becomes one byte: "%4a" gives 4 * 16 + 10 = 74, the letter J. The result may hold any
// byte, zero included, as a binary id needs. On false, value holds what was decoded before the bad
// escape.
bool percent_decoded(const std::string &text, std::string &value)
{
    value.clear();
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            value += text[at];
            continue;
        }
        // Both digits must be there: in "a%4", at is 1 and the size 3, so 1 + 2 >= 3 refuses it
        // before text is read past its end.
        if (at + 2 >= text.size())
            return false;
        const int high = hex_value(text[at + 1]);
        const int low = hex_value(text[at + 2]);
        if (high < 0 || low < 0)
            return false;
        value += static_cast<char>(high * 16 + low);
        at += 2;
    }
    return true;
}

// Splits "a=1;b=2" at separator into attributes; each name once.
bool attributes(const std::string &text, char separator, std::map<std::string, std::string> &into,
                std::string &why)
{
    std::size_t begin = 0;
    // Empty text gives no attributes, and one separator at the end is accepted, as begin then
    // equals the size. An empty piece elsewhere, as in "a=1;;b=2", has no '=' and is refused.
    while (begin < text.size()) {
        std::size_t end = text.find(separator, begin);
        if (end == std::string::npos)
            end = text.size();
        const std::string pair = text.substr(begin, end - begin);
        const std::size_t equals = pair.find('=');
        std::string value;
        // The text is split first and decoded afterwards, so an escaped separator such as %3B
        // stays part of its value. The first '=' ends the name, and later ones belong to the
        // value. Names are not decoded.
        if (equals == std::string::npos || !percent_decoded(pair.substr(equals + 1), value)) {
            why = "the PKCS#11 URI's attribute '" + pair + "' is not NAME=VALUE";
            return false;
        }
        // emplace leaves an existing entry alone and reports false, so a repeated name is refused
        // instead of one value silently winning.
        if (!into.emplace(pair.substr(0, equals), value).second) {
            why = "the PKCS#11 URI names " + pair.substr(0, equals) + " twice";
            return false;
        }
        begin = end + 1;
    }
    return true;
}

// Once this returns IBS_OK, the path has a token and at least one of object and id, and the query
// has a module-path. The later calls of at() rely on that, as they would throw on a missing name.
ibs_status parse_uri(const std::string &uri, TokenUri &parsed, ibs_error &error)
{
    const std::string scheme = "pkcs11:";
    if (uri.compare(0, scheme.size(), scheme) != 0)
        return refuse(error, IBS_INVALID_ARGUMENT, "a PKCS#11 URI begins with pkcs11:");
    const std::size_t question = uri.find('?');
    // Without a '?', question is npos; npos less the scheme's 7 characters is still longer than
    // any string, so substr takes all the rest.
    const std::string path = uri.substr(scheme.size(), question - scheme.size());
    const std::string query = question == std::string::npos ? "" : uri.substr(question + 1);
    std::string why;
    if (!attributes(path, ';', parsed.path, why) || !attributes(query, '&', parsed.query, why))
        return refuse(error, IBS_INVALID_ARGUMENT, why);
    // An unknown attribute is refused, not ignored: it may have been meant to narrow the choice of
    // key, and dropping it could select another one.
    for (const auto &[name, value] : parsed.path)
        if (name != "token" && name != "object" && name != "type" && name != "id")
            return refuse(error, IBS_INVALID_ARGUMENT,
                          "the PKCS#11 URI's attribute " + name + " is not one ibs takes");
    for (const auto &[name, value] : parsed.query)
        if (name == "pin-value")
            return refuse(error, IBS_INVALID_ARGUMENT,
                          "a PIN is not written in the PKCS#11 URI: give pin-source=file:FILE");
        else if (name != "module-path" && name != "pin-source")
            return refuse(error, IBS_INVALID_ARGUMENT,
                          "the PKCS#11 URI's attribute " + name + " is not one ibs takes");
    const auto type = parsed.path.find("type");
    if (type != parsed.path.end() && type->second != "private")
        return refuse(error, IBS_INVALID_ARGUMENT, "the PKCS#11 URI's type is not private");
    if (parsed.path.count("token") == 0 || parsed.query.count("module-path") == 0)
        return refuse(error, IBS_INVALID_ARGUMENT,
                      "the PKCS#11 URI names no token= or no module-path=");
    if (parsed.path.count("object") == 0 && parsed.path.count("id") == 0)
        return refuse(error, IBS_INVALID_ARGUMENT, "the PKCS#11 URI names no object= or id=");
    return IBS_OK;
}

std::string code_of(CK_RV value)
{
    // Room enough for the longest result: "0x", 16 digits of a 64-bit value and the ending zero
    // make 19 characters.
    std::array<char, 32> text{};
    BIO_snprintf(text.data(), text.size(), "0x%lx", static_cast<unsigned long>(value));
    return text.data();
}

// Turns a module's answer into the reason shown. The PIN's own failures get plain words, whichever
// call gave them; any other is told by the call's name and its code in hexadecimal.
ibs_status token_refused(ibs_error &error, const std::string &call, CK_RV value)
{
    if (value == CKR_PIN_INCORRECT || value == CKR_PIN_LEN_RANGE)
        return refuse(error, IBS_FAILURE, "the token refused the PIN");
    if (value == CKR_PIN_LOCKED)
        return refuse(error, IBS_FAILURE, "the token's PIN is locked");
    return refuse(error, IBS_FAILURE, "the token's " + call + " failed (" + code_of(value) + ")");
}

// Fills key as it goes and undoes nothing on failure: the module and the initialized mark are
// already in key, where TokenKeyClose finds them.
ibs_status load_module(const std::string &path, TokenKey &key, ibs_error &error)
{
    // RTLD_NOW makes a module with unresolved functions fail here, not in the middle of a later
    // operation. RTLD_LOCAL keeps its symbols from being used to resolve those of libraries loaded
    // later.
    key.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (key.module == nullptr)
        return refuse(error, IBS_FAILURE, "cannot load the PKCS#11 module " + path);
    CK_C_GetFunctionList get = nullptr;
    // POSIX gives a function's address as a void pointer.
    void *symbol = dlsym(key.module, "C_GetFunctionList");
    static_assert(sizeof(symbol) == sizeof(get), "a function's address fits a pointer");
    std::memcpy(&get, &symbol, sizeof(get));
    if (get == nullptr)
        return refuse(error, IBS_FAILURE, path + " is not a PKCS#11 module");
    const CK_RV listed = get(&key.calls);
    if (listed != CKR_OK)
        return token_refused(error, "C_GetFunctionList", listed);
    if (key.calls == nullptr)
        return refuse(error, IBS_FAILURE, path + " is not a PKCS#11 module");
    CK_C_INITIALIZE_ARGS args{};
    // Tells the module that several threads may call it and that it may use the system's own
    // locks.
    args.flags = CKF_OS_LOCKING_OK;
    const CK_RV started = key.calls->C_Initialize(&args);
    if (started != CKR_OK && started != CKR_CRYPTOKI_ALREADY_INITIALIZED)
        return token_refused(error, "C_Initialize", started);
    // When something else in the process initialized the library first, the module is usable but
    // initialized stays false, so that closing this key does not finalize it for that other user.
    key.initialized = started == CKR_OK;
    return IBS_OK;
}

// The label as the token holds it: 32 bytes padded with spaces.
std::string trimmed_label(const CK_UTF8CHAR (&label)[32])
{
    // The field has no ending zero, so its length is given. For "ibs" and 29 spaces, the last
    // other character is at 2 and the text is cut from 3. For a label of spaces alone, npos + 1
    // wraps to 0 and everything is cut.
    std::string text(reinterpret_cast<const char *>(label), sizeof(label));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Opens a session on the first slot whose token has exactly this label, and leaves its handle in
// key.session. It does not log in.
ibs_status open_session(TokenKey &key, const std::string &label, ibs_error &error)
{
    CK_ULONG count = 0;
    // Asked twice: with no buffer the call gives just the number of slots, then it fills a list of
    // that size. CK_TRUE limits both to slots that have a token in them.
    CK_RV value = key.calls->C_GetSlotList(CK_TRUE, nullptr, &count);
    std::vector<CK_SLOT_ID> slots(count);
    if (value == CKR_OK)
        value = key.calls->C_GetSlotList(CK_TRUE, slots.data(), &count);
    if (value != CKR_OK)
        return token_refused(error, "C_GetSlotList", value);
    // The second call sets count again, and it may be lower if a token was taken out in between;
    // the slots beyond it were not filled.
    slots.resize(count);
    // A token that could not be asked its label may be the one: that is the reason given
    // when no other is.
    CK_RV unread = CKR_OK;
    for (const CK_SLOT_ID slot : slots) {
        CK_TOKEN_INFO info{};
        const CK_RV asked = key.calls->C_GetTokenInfo(slot, &info);
        if (asked != CKR_OK)
            unread = asked;
        if (asked != CKR_OK || trimmed_label(info.label) != label)
            continue;
        // PKCS#11 requires CKF_SERIAL_SESSION. Without CKF_RW_SESSION the session is read-only,
        // which is enough to log in as the user and use a key.
        value = key.calls->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &key.session);
        return value == CKR_OK ? IBS_OK : token_refused(error, "C_OpenSession", value);
    }
    if (unread != CKR_OK)
        return token_refused(error, "C_GetTokenInfo", unread);
    return refuse(error, IBS_FAILURE, "no token is labelled " + label);
}

ibs_status read_pin(const TokenUri &uri, const std::string &folder, Bytes &pin, ibs_error &error)
{
    const auto source = uri.query.find("pin-source");
    ibs_status status = IBS_OK;
    if (source == uri.query.end()) {
        status = ask_passphrase("PIN for token " + uri.path.at("token") + ": ",
                                PassphraseUse::open_file, pin, error);
    } else {
        std::string file = source->second;
        // Both file:FILE and a bare path are taken. With the folder /etc/ibs, "file:pin.txt"
        // becomes /etc/ibs/pin.txt, while "file:/run/pin" stays /run/pin. With an empty folder, a
        // relative path is left to the process's working directory.
        if (file.compare(0, 5, "file:") == 0)
            file.erase(0, 5);
        if (!file.empty() && file[0] != '/' && !folder.empty())
            file = folder + "/" + file;
        status = read_passphrase_file(file, PassphraseUse::open_file, pin, error);
    }
    return status;
}

ibs_status log_in(TokenKey &key, Bytes &pin, ibs_error &error)
{
    const CK_RV value = key.calls->C_Login(key.session, CKU_USER, pin.data(), pin.size());
    // A login holds for all of the process's sessions with a token, not for one alone, so a new
    // session may find itself logged in already; that counts as success.
    if (value != CKR_OK && value != CKR_USER_ALREADY_LOGGED_IN)
        return token_refused(error, "C_Login", value);
    return IBS_OK;
}

// The key by its label (object=) and its CKA_ID (id=), either or both, as key.named holds
// them; the template points into a copy.
ibs_status find_key(TokenKey &key, ibs_error &error)
{
    std::map<std::string, std::string> named = key.named;
    CK_OBJECT_CLASS type = CKO_PRIVATE_KEY;
    CK_KEY_TYPE rsa = CKK_RSA;
    // Both entries must match as well as those added below: an RSA private key and nothing else.
    // CKA_ID is compared as raw bytes, so id=%01%02 looks for the two bytes 1 and 2.
    std::vector<CK_ATTRIBUTE> wanted = {{CKA_CLASS, &type, sizeof(type)},
                                        {CKA_KEY_TYPE, &rsa, sizeof(rsa)}};
    for (const auto &[name, attribute] :
         {std::pair<const char *, CK_ATTRIBUTE_TYPE>{"object", CKA_LABEL}, {"id", CKA_ID}}) {
        const auto given = named.find(name);
        if (given != named.end())
            wanted.push_back({attribute, given->second.data(), given->second.size()});
    }
    // Room for two handles is enough to tell a single match from several, without counting them
    // all.
    std::array<CK_OBJECT_HANDLE, 2> found{};
    CK_ULONG count = 0;
    CK_RV value = key.calls->C_FindObjectsInit(key.session, wanted.data(), wanted.size());
    if (value != CKR_OK)
        return token_refused(error, "C_FindObjectsInit", value);
    value = key.calls->C_FindObjects(key.session, found.data(), found.size(), &count);
    // Ended whether or not the search gave its answer.
    const CK_RV ended = key.calls->C_FindObjectsFinal(key.session);
    if (value != CKR_OK)
        return token_refused(error, "C_FindObjects", value);
    if (ended != CKR_OK)
        return token_refused(error, "C_FindObjectsFinal", ended);
    if (count != 1)
        return refuse(error, IBS_FAILURE,
                      count == 0 ? "the token holds no RSA private key that the URI names"
                                 : "the URI names more than one of the token's keys");
    // Set when exactly one key matched. The handle belongs to this session's view of the token, so
    // reopen looks the key up again instead of keeping it.
    key.key = found[0];
    return IBS_OK;
}

// The key's public half as a public key file, which ibs_public_read checks is the profile's.
ibs_status public_half(const std::vector<unsigned char> &modulus,
                       const std::vector<unsigned char> &exponent, ibs_public **authority,
                       ibs_error &error)
{
    const BignumPtr n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
    const BignumPtr e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
    const ParamBuild build(OSSL_PARAM_BLD_new());
    Params params;
    // The builder keeps pointers to n and e until OSSL_PARAM_BLD_to_param, so both must live until
    // then. If any part failed, params stays empty and the test below refuses.
    if (n && e && build && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) == 1
        && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) == 1)
        params.reset(OSSL_PARAM_BLD_to_param(build.get()));
    const PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *made = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1
        || EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return refuse(error, IBS_FAILURE, "cannot make the token key's public half");
    const PkeyPtr key(made);
    const Bio file(BIO_new(BIO_s_mem()));
    char *text = nullptr;
    long size = 0;
    // BIO_get_mem_data gives a pointer into the BIO's own buffer, not a copy: text is good only
    // while file lives, and must not be freed.
    if (!file || PEM_write_bio_PUBKEY(file.get(), key.get()) != 1
        || (size = BIO_get_mem_data(file.get(), &text)) <= 0)
        return refuse(error, IBS_FAILURE, "cannot write the token key's public half");
    ibs_error why{};
    if (ibs_public_read(reinterpret_cast<const uint8_t *>(text), static_cast<size_t>(size),
                        authority, &why)
        != IBS_OK)
        return refuse(error, IBS_FAILURE, std::string("the token's key: ") + why.reason);
    return IBS_OK;
}

ibs_status check_key(TokenKey &key, ibs_public **authority, ibs_error &error)
{
    // Both start at the value that is refused, so an attribute that the module leaves unwritten
    // does not pass for a good answer.
    CK_BBOOL sensitive = CK_FALSE;
    CK_BBOOL extractable = CK_TRUE;
    CK_ATTRIBUTE flags[] = {{CKA_SENSITIVE, &sensitive, sizeof(sensitive)},
                            {CKA_EXTRACTABLE, &extractable, sizeof(extractable)}};
    CK_RV value = key.calls->C_GetAttributeValue(key.session, key.key, flags, 2);
    if (value != CKR_OK)
        return token_refused(error, "C_GetAttributeValue", value);
    if (sensitive != CK_TRUE || extractable != CK_FALSE)
        return refuse(error, IBS_FAILURE,
                      "the token's key can be read out of it (extractable or not sensitive)");
    // With a null pointer for the value, the call writes just each attribute's length, which sizes
    // the buffers for the second call.
    CK_ATTRIBUTE sizes[] = {{CKA_MODULUS, nullptr, 0}, {CKA_PUBLIC_EXPONENT, nullptr, 0}};
    value = key.calls->C_GetAttributeValue(key.session, key.key, sizes, 2);
    if (value != CKR_OK)
        return token_refused(error, "C_GetAttributeValue", value);
    std::vector<unsigned char> modulus(sizes[0].ulValueLen);
    std::vector<unsigned char> exponent(sizes[1].ulValueLen);
    CK_ATTRIBUTE halves[] = {{CKA_MODULUS, modulus.data(), modulus.size()},
                             {CKA_PUBLIC_EXPONENT, exponent.data(), exponent.size()}};
    value = key.calls->C_GetAttributeValue(key.session, key.key, halves, 2);
    if (value != CKR_OK)
        return token_refused(error, "C_GetAttributeValue", value);
    return public_half(modulus, exponent, authority, error);
}

// The answers of a module that has lost the session (closed, logged out, or the token gone
// and back), which a new session may mend.
bool session_lost(CK_RV value)
{
    return value == CKR_SESSION_HANDLE_INVALID || value == CKR_SESSION_CLOSED
           || value == CKR_USER_NOT_LOGGED_IN || value == CKR_DEVICE_REMOVED
           || value == CKR_TOKEN_NOT_PRESENT || value == CKR_DEVICE_ERROR;
}

// Closes the session, which a module that lost it refuses: that answer is moot.
void drop_session(TokenKey &key)
{
    if (key.session != CK_INVALID_HANDLE)
        (void)key.calls->C_CloseSession(key.session);
    // Marked as none whatever the module answered, so that neither a later drop nor TokenKeyClose
    // closes the same handle again.
    key.session = CK_INVALID_HANDLE;
}

// A new session in place of the lost one, logged in with the kept PIN, and the key found in
// it again. One that is not all that is dropped, so that the next operation finds the session
// lost and starts again.
ibs_status reopen(TokenKey &key, ibs_error &error)
{
    drop_session(key);
    ibs_status status = open_session(key, key.named.at("token"), error);
    if (status == IBS_OK)
        status = log_in(key, key.pin, error);
    if (status == IBS_OK)
        status = find_key(key, error);
    // This covers a session that opened but could not log in or find the key. Its handle becomes
    // CK_INVALID_HANDLE, which a module answers with CKR_SESSION_HANDLE_INVALID, one of the codes
    // that session_lost knows.
    if (status != IBS_OK)
        drop_session(key);
    return status;
}

// g's root of representative by the token's raw RSA operation, into root (size its length);
// call names the call that the answer is from.
CK_RV raw_operation(TokenKey &key, std::array<uint8_t, IBS_MODULUS_BYTES> &representative,
                    std::array<uint8_t, IBS_MODULUS_BYTES> &root, CK_ULONG &size, const char *&call)
{
    // Raw RSA, with no padding or hashing: the token raises the representative to its private
    // exponent as it stands.
    CK_MECHANISM raw = {CKM_RSA_X_509, nullptr, 0};
    // size goes in as the room in root and comes out as the length written.
    size = root.size();
    call = "C_SignInit";
    // A key for signing or for decrypting: either call is the same raw operation.
    CK_RV value = key.calls->C_SignInit(key.session, &raw, key.key);
    if (value == CKR_OK) {
        call = "C_Sign";
        value = key.calls->C_Sign(key.session, representative.data(), representative.size(),
                                  root.data(), &size);
    }
    // The key's refusal may come from C_SignInit or from C_Sign, and either leads here. size is
    // set afresh because C_Sign may have changed it. Other failures, a lost session among them,
    // are returned without trying to decrypt.
    if (value == CKR_KEY_FUNCTION_NOT_PERMITTED || value == CKR_KEY_TYPE_INCONSISTENT) {
        size = root.size();
        call = "C_DecryptInit";
        value = key.calls->C_DecryptInit(key.session, &raw, key.key);
        if (value == CKR_OK) {
            call = "C_Decrypt";
            value = key.calls->C_Decrypt(key.session, representative.data(), representative.size(),
                                         root.data(), &size);
        }
    }
    return value;
}

}  // namespace

// key is assigned only when every step has worked; on failure it keeps what it held, and opened
// closes what was begun. check_key comes last, so authority is asked for once the rest has
// succeeded.
ibs_status token_open(const std::string &uri, const std::string &folder, TokenKeyPtr &key,
                      ibs_public **authority, ibs_error &error, TokenSession session)
{
    TokenUri parsed;
    ibs_status status = parse_uri(uri, parsed, error);
    if (status != IBS_OK)
        return status;
    TokenKeyPtr opened(new TokenKey);
    status = load_module(parsed.query.at("module-path"), *opened, error);
    // What follows needs the module's calls, which load_module gives whenever it succeeds.
    if (status != IBS_OK || opened->calls == nullptr)
        return status != IBS_OK ? status : IBS_FAILURE;
    opened->named = parsed.path;
    Bytes pin;
    // The session comes before the PIN, so that a missing token is reported without anyone being
    // asked for a PIN. The key is looked for after the login, since a token hides its private
    // objects until then.
    status = open_session(*opened, parsed.path.at("token"), error);
    if (status == IBS_OK)
        status = read_pin(parsed, folder, pin, error);
    if (status == IBS_OK)
        status = log_in(*opened, pin, error);
    if (status == IBS_OK)
        status = find_key(*opened, error);
    if (status == IBS_OK)
        status = check_key(*opened, authority, error);
    if (status == IBS_OK && session == TokenSession::reopened) {
        // The PIN outlives this call only for a key that may be reopened; otherwise it goes with
        // the local pin.
        opened->pin = std::move(pin);
        opened->reopens = true;
    }
    if (status == IBS_OK)
        key = std::move(opened);
    return status;
}

// The work with authority at both ends runs outside the lock, so threads wait for each other just
// for the token's part. reopened is set to true but never to false, so the caller must clear it
// beforehand.
ibs_status token_extract(TokenKey &key, const ibs_public *authority, const std::string &id,
                         ibs_user_key **user_key, ibs_error &error, bool *reopened)
{
    std::array<uint8_t, IBS_MODULUS_BYTES> representative{};
    std::array<uint8_t, IBS_MODULUS_BYTES> root{};
    ibs_status status =
        ibs_extract_begin(authority, id.data(), id.size(), representative.data(), &error);
    if (status != IBS_OK)
        return status;
    CK_ULONG size = root.size();
    {
        const char *call = "C_SignInit";  // the call that value answers
        // Held across a reopening too: no other thread uses the session meanwhile.
        const std::lock_guard<std::mutex> one(key.operation);
        CK_RV value = raw_operation(key, representative, root, size, call);
        // One new session and one more try, with no loop: if the second try fails too, its own
        // answer is reported. If reopen fails, status holds that reason, and the tests of status
        // below keep the first answer from replacing it.
        if (session_lost(value) && key.reopens) {
            status = reopen(key, error);
            if (status == IBS_OK && reopened != nullptr)
                *reopened = true;
            if (status == IBS_OK)
                value = raw_operation(key, representative, root, size, call);
        }
        if (status == IBS_OK && value != CKR_OK)
            status = token_refused(error, call, value);
    }
    // ibs_extract_finish is given no length, so a root that does not fill the whole array is
    // refused before it gets there.
    if (status == IBS_OK && size != root.size())
        status =
            refuse(error, IBS_FAILURE, "the token's RSA operation gave a root of another size");
    else if (status == IBS_OK)
        status = ibs_extract_finish(authority, id.data(), id.size(), root.data(), user_key, &error);
    // The root is the secret from which the user key is made, so it is wiped whether or not the
    // steps above worked. OPENSSL_cleanse is used because a compiler may drop a memset on an array
    // that is not read again.
    OPENSSL_cleanse(root.data(), root.size());
    return status;
}
