// ibs's files: the known answers read and written back byte for byte, encrypted keys, and a
// table of malformed files that every reader refuses with its reason.

#include "library/formats/asn1.h"
#include "library/formats/der.h"
#include "library/formats/keys.h"
#include "library/formats/pem.h"
#include "library/formats/pkcs8.h"
#include "library/formats/signature.h"
#include "library/formats/summary.h"

#include "tests/support/done.h"
#include "tests/support/row_name.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

namespace {

Bytes read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes vector_file(const std::string &name)
{
    return read_file(std::string(IBS_VECTORS) + "/" + name);
}

// Keys that are not of the profile, made by the library's CLI (see keys/README.md).
Bytes key_file(const std::string &name)
{
    return read_file(std::string(IBS_TEST_KEYS) + "/" + name);
}

Bytes bytes(const std::string &text)
{
    return {text.begin(), text.end()};
}

std::string text(const Bytes &bytes)
{
    return {bytes.begin(), bytes.end()};
}

Bytes der_of(const Bytes &file)
{
    std::string label;
    Bytes der;
    EXPECT_TRUE(done(pem_decode(file, label, der)));
    return der;
}

// A passphrase source that counts its calls.
struct Asked {
    int times = 0;
    std::string passphrase = "correct horse";

    PassphraseSource source()
    {
        return [this](Bytes &typed) {
            ++times;
            typed = bytes(passphrase);
            return Status{};
        };
    }
};

// Each reader, as one signature for the tables.
enum class Reader { signature, user_key, authority_key, authority_public };

Status read_as(Reader reader, const Bytes &file, const PassphraseSource &passphrase)
{
    switch (reader) {
    case Reader::signature: {
        Signature signature;
        return decode_signature_file(file, signature);
    }
    case Reader::user_key: {
        UserKey user;
        return decode_user_key_file(file, passphrase, user);
    }
    case Reader::authority_key: {
        AuthorityKey authority;
        return decode_authority_key_file(file, passphrase, authority);
    }
    case Reader::authority_public:
        break;
    }
    AuthorityPublicKey authority;
    return decode_authority_public_file(file, authority);
}

// Reads each file and writes it again: the same bytes, for each kind of file.
Bytes written_back(Reader reader, const Bytes &file)
{
    Bytes again;
    Asked asked;
    switch (reader) {
    case Reader::signature: {
        Signature signature;
        EXPECT_TRUE(done(decode_signature_file(file, signature)));
        EXPECT_TRUE(done(encode_signature_file(signature, again)));
        break;
    }
    case Reader::user_key: {
        UserKey user;
        EXPECT_TRUE(done(decode_user_key_file(file, asked.source(), user)));
        EXPECT_TRUE(done(encode_user_key_file(user, nullptr, again)));
        break;
    }
    case Reader::authority_key: {
        AuthorityKey authority;
        EXPECT_TRUE(done(decode_authority_key_file(file, asked.source(), authority)));
        EXPECT_TRUE(done(encode_authority_key_file(authority, nullptr, again)));
        break;
    }
    case Reader::authority_public: {
        AuthorityPublicKey authority;
        EXPECT_TRUE(done(decode_authority_public_file(file, authority)));
        again = encode_authority_public_file(authority);
        break;
    }
    }
    EXPECT_EQ(asked.times, 0);
    return again;
}

// ---------------------------------------------------------------------------------------
// The known answers

struct KnownFile {
    const char *name;
    const char *file;
    Reader reader;
    FileKind kind;
    const char *identity;
    const char *ns;
};

void PrintTo(const KnownFile &row, std::ostream *os)
{
    *os << row.name;
}

const char identity[] = "Zo\xc3\xab \xe5\xbc\xa0\xe4\xbc\x9f 2027";  // Zoë 张伟 2027

const KnownFile known_files[] = {
    {"authority_public", "authority.pub", Reader::authority_public, FileKind::authority_public_key,
     "", ""},
    {"authority_key", "authority.key", Reader::authority_key, FileKind::authority_private_key, "",
     ""},
    {"user_key", "user.key", Reader::user_key, FileKind::user_key, identity, ""},
    {"fox_signature", "fox.txt.sig", Reader::signature, FileKind::signature, identity, "file"},
    {"empty_signature", "empty.sig", Reader::signature, FileKind::signature, identity, "file"},
};

class KnownFileTest : public testing::TestWithParam<KnownFile> {};

TEST_P(KnownFileTest, IsWrittenBackByteForByte)
{
    const KnownFile &row = GetParam();
    const Bytes file = vector_file(row.file);
    EXPECT_EQ(text(written_back(row.reader, file)), text(file));
}

// Every reader also takes CR LF line ends throughout.
TEST_P(KnownFileTest, IsReadWithCrLfLineEnds)
{
    const KnownFile &row = GetParam();
    Bytes crlf;
    for (const unsigned char c : vector_file(row.file)) {
        if (c == '\n')
            crlf.push_back('\r');
        crlf.push_back(c);
    }
    Asked asked;
    EXPECT_TRUE(done(read_as(row.reader, crlf, asked.source())));
}

// What show tells: the kind, the authority's fingerprint (A = SHA-256 of its public key's
// DER), and the identity and namespace where the file has them.
TEST_P(KnownFileTest, IsDescribed)
{
    const KnownFile &row = GetParam();
    const Bytes spki = der_of(vector_file("authority.pub"));
    Fingerprint a{};
    unsigned int length = 0;
    ASSERT_EQ(EVP_Digest(spki.data(), spki.size(), a.data(), &length, EVP_sha256(), nullptr), 1);

    FileSummary summary;
    ASSERT_TRUE(done(describe_file(vector_file(row.file), summary)));
    EXPECT_EQ(summary.kind, row.kind);
    EXPECT_TRUE(summary.has_fingerprint);
    EXPECT_EQ(summary.fingerprint, a);
    EXPECT_EQ(summary.identity, row.identity);
    EXPECT_EQ(summary.ns, row.ns);
}

INSTANTIATE_TEST_SUITE_P(Vectors, KnownFileTest, testing::ValuesIn(known_files), RowName());

// ---------------------------------------------------------------------------------------
// Encrypted keys

struct SecretFile {
    const char *name;
    const char *file;
    Reader reader;
};

void PrintTo(const SecretFile &row, std::ostream *os)
{
    *os << row.name;
}

const SecretFile secret_files[] = {
    {"authority_key", "authority.key", Reader::authority_key},
    {"user_key", "user.key", Reader::user_key},
};

// Encrypts the plain file's key with the passphrase, as a command writes it.
Bytes encrypted(Reader reader, const Bytes &plain, const std::string &passphrase)
{
    const Bytes pass = bytes(passphrase);
    const PassphraseSource none;
    Bytes file;
    if (reader == Reader::authority_key) {
        AuthorityKey authority;
        EXPECT_TRUE(done(decode_authority_key_file(plain, none, authority)));
        EXPECT_TRUE(done(encode_authority_key_file(authority, &pass, file)));
    } else {
        UserKey user;
        EXPECT_TRUE(done(decode_user_key_file(plain, none, user)));
        EXPECT_TRUE(done(encode_user_key_file(user, &pass, file)));
    }
    return file;
}

class SecretFileTest : public testing::TestWithParam<SecretFile> {};

// Written with the profile's PBES2 (read back field by field by the library's CLI's parser
// would say the same: a 16-byte salt, 600,000 iterations, HMAC-SHA-256, AES-256-CBC), read
// with its passphrase only, which is asked once; the key inside is the same key.
TEST_P(SecretFileTest, IsReadOnlyWithItsPassphrase)
{
    const SecretFile &row = GetParam();
    const Bytes plain = vector_file(row.file);
    const Bytes file = encrypted(row.reader, plain, "correct horse");
    EXPECT_EQ(text(file).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0U);

    EncryptedKeyPtr written;
    ASSERT_TRUE(done(read_encrypted_key(der_of(file), written)));
    const X509_ALGOR *algorithm = nullptr;
    X509_SIG_get0(written.get(), &algorithm, nullptr);
    int type = 0;  // the parameters are only given with their type
    const void *parameters = nullptr;
    X509_ALGOR_get0(nullptr, &type, &parameters, algorithm);
    const Owned<PBE2PARAM, PBE2PARAM_free> pbes2(static_cast<PBE2PARAM *>(
        ASN1_item_unpack(static_cast<const ASN1_STRING *>(parameters), ASN1_ITEM_rptr(PBE2PARAM))));
    ASSERT_NE(pbes2, nullptr);
    X509_ALGOR_get0(nullptr, &type, &parameters, pbes2->keyfunc);
    const Owned<PBKDF2PARAM, PBKDF2PARAM_free> pbkdf2(static_cast<PBKDF2PARAM *>(ASN1_item_unpack(
        static_cast<const ASN1_STRING *>(parameters), ASN1_ITEM_rptr(PBKDF2PARAM))));
    ASSERT_NE(pbkdf2, nullptr);
    EXPECT_EQ(ASN1_STRING_length(pbkdf2->salt->value.octet_string), 16);
    std::int64_t iterations = 0;
    EXPECT_EQ(ASN1_INTEGER_get_int64(&iterations, pbkdf2->iter), 1);
    EXPECT_EQ(iterations, 600000);

    Asked right;
    UserKey user;
    AuthorityKey authority;
    ASSERT_TRUE(done(row.reader == Reader::user_key
                         ? decode_user_key_file(file, right.source(), user)
                         : decode_authority_key_file(file, right.source(), authority)));
    EXPECT_EQ(right.times, 1);
    Bytes again;
    EXPECT_TRUE(done(row.reader == Reader::user_key
                         ? encode_user_key_file(user, nullptr, again)
                         : encode_authority_key_file(authority, nullptr, again)));
    EXPECT_EQ(text(again), text(plain));

    Asked wrong;
    wrong.passphrase = "correct horse ";
    const Status refused = read_as(row.reader, file, wrong.source());
    EXPECT_EQ(refused.code, IBS_WRONG_PASSPHRASE);
    EXPECT_EQ(refused.why.rfind("cannot decrypt it", 0), 0U) << refused.why;
    EXPECT_EQ(wrong.times, 1);

    // A source that has no passphrase: its refusal is the reader's, as it gave it.
    const PassphraseSource none = [](Bytes & /*passphrase*/) {
        return Status{IBS_PASSPHRASE_NEEDED, "no passphrase was given"};
    };
    const Status needed = read_as(row.reader, file, none);
    EXPECT_EQ(needed.code, IBS_PASSPHRASE_NEEDED);
    EXPECT_EQ(needed.why, "no passphrase was given");

    // show names its kind without asking.
    FileSummary summary;
    ASSERT_TRUE(done(describe_file(file, summary)));
    EXPECT_EQ(summary.kind, FileKind::encrypted_private_key);
    EXPECT_FALSE(summary.has_fingerprint);
}

INSTANTIATE_TEST_SUITE_P(Keys, SecretFileTest, testing::ValuesIn(secret_files), RowName());

// The authority key as `openssl pkcs8 -topk8 -v2 aes-256-cbc` encrypted it (an 8-byte salt
// and 2,048 iterations, within what is read).
TEST(EncryptedKey, ReadsWhatTheLibrarysCliEncrypted)
{
    Asked asked;
    AuthorityKey authority;
    ASSERT_TRUE(done(
        decode_authority_key_file(key_file("authority-openssl.key"), asked.source(), authority)));
    EXPECT_EQ(asked.times, 1);
    Bytes again;
    ASSERT_TRUE(done(encode_authority_key_file(authority, nullptr, again)));
    EXPECT_EQ(text(again), text(vector_file("authority.key")));
}

// Containers built field by field: each is refused for its field before any passphrase is
// asked, or, where the field is within what is read, reaches the decryption (whose
// ciphertext here is no key) after one question.
struct Container {
    const char *name;
    int scheme = NID_pbes2;
    int key_derivation = NID_id_pbkdf2;
    int salt_bytes = 16;
    long iterations = 600000;
    long key_length = 0;           // 0: absent
    int prf = NID_hmacWithSHA256;  // NID_undef: absent
    int prf_parameter = V_ASN1_NULL;
    int cipher = NID_aes_256_cbc;
    int iv_bytes = 16;
    const char *says = "cannot decrypt it";
};

void PrintTo(const Container &row, std::ostream *os)
{
    *os << row.name;
}

ASN1_STRING *octets(int count)
{
    ASN1_STRING *string = ASN1_OCTET_STRING_new();
    const Bytes zeros(static_cast<std::size_t>(count), 0x5a);
    EXPECT_EQ(ASN1_OCTET_STRING_set(string, zeros.data(), count), 1);
    return string;
}

// Sets algorithm to nid with the DER of parameters as its SEQUENCE.
template <class T>
void set_sequence(X509_ALGOR *algorithm, int nid, const T *parameters, const ASN1_ITEM *item)
{
    ASN1_STRING *sequence = ASN1_item_pack(const_cast<T *>(parameters), item, nullptr);
    ASSERT_NE(sequence, nullptr);
    ASSERT_EQ(X509_ALGOR_set0(algorithm, OBJ_nid2obj(nid), V_ASN1_SEQUENCE, sequence), 1);
}

Bytes container_file(const Container &row)
{
    const Owned<PBKDF2PARAM, PBKDF2PARAM_free> pbkdf2(PBKDF2PARAM_new());
    const Owned<PBE2PARAM, PBE2PARAM_free> pbes2(PBE2PARAM_new());
    const EncryptedKeyPtr sig(X509_SIG_new());
    ASN1_TYPE_set(pbkdf2->salt, V_ASN1_OCTET_STRING, octets(row.salt_bytes));
    EXPECT_EQ(ASN1_INTEGER_set(pbkdf2->iter, row.iterations), 1);
    if (row.key_length != 0) {
        pbkdf2->keylength = ASN1_INTEGER_new();
        EXPECT_EQ(ASN1_INTEGER_set(pbkdf2->keylength, row.key_length), 1);
    }
    if (row.prf != NID_undef) {
        pbkdf2->prf = X509_ALGOR_new();
        EXPECT_EQ(X509_ALGOR_set0(pbkdf2->prf, OBJ_nid2obj(row.prf), row.prf_parameter, nullptr),
                  1);
    }
    set_sequence(pbes2->keyfunc, row.key_derivation, pbkdf2.get(), ASN1_ITEM_rptr(PBKDF2PARAM));
    EXPECT_EQ(X509_ALGOR_set0(pbes2->encryption, OBJ_nid2obj(row.cipher), V_ASN1_OCTET_STRING,
                              octets(row.iv_bytes)),
              1);
    X509_ALGOR *algorithm = nullptr;
    ASN1_OCTET_STRING *ciphertext = nullptr;
    X509_SIG_getm(sig.get(), &algorithm, &ciphertext);
    set_sequence(algorithm, row.scheme, pbes2.get(), ASN1_ITEM_rptr(PBE2PARAM));
    const Bytes blocks(64, 0xa5);
    EXPECT_EQ(ASN1_OCTET_STRING_set(ciphertext, blocks.data(), static_cast<int>(blocks.size())), 1);
    Bytes der;
    EXPECT_TRUE(encode_der<i2d_X509_SIG>(sig.get(), der));
    return pem_encode("ENCRYPTED PRIVATE KEY", der);
}

const char *const refused_salt = "PBKDF2: its salt is not 8 to 64 bytes";
const char *const refused_iterations = "PBKDF2: its iteration count is not 1 to 10,000,000";
const char *const refused_prf = "PBKDF2: its pseudorandom function is not HMAC-SHA-256";
const char *const refused_cipher = "encrypted with a cipher other than AES-256-CBC";

Container container(const char *name)
{
    Container row;
    row.name = name;
    return row;
}

template <class Change> Container container(const char *name, const char *says, Change change)
{
    Container row = container(name);
    row.says = says;
    change(row);
    return row;
}

const Container containers[] = {
    container("as_written"),
    container("pbes1", "encrypted with a scheme other than PBES2",
              [](Container &c) { c.scheme = NID_pbeWithMD5AndDES_CBC; }),
    container("scrypt", "encrypted with a key derivation other than PBKDF2",
              [](Container &c) { c.key_derivation = NID_id_scrypt; }),
    container("salt_of_7_bytes", refused_salt, [](Container &c) { c.salt_bytes = 7; }),
    container("salt_of_8_bytes", "cannot decrypt it", [](Container &c) { c.salt_bytes = 8; }),
    container("salt_of_64_bytes", "cannot decrypt it", [](Container &c) { c.salt_bytes = 64; }),
    container("salt_of_65_bytes", refused_salt, [](Container &c) { c.salt_bytes = 65; }),
    container("no_iterations", refused_iterations, [](Container &c) { c.iterations = 0; }),
    container("one_iteration", "cannot decrypt it", [](Container &c) { c.iterations = 1; }),
    container("over_ten_million_iterations", refused_iterations,
              [](Container &c) { c.iterations = 10000001; }),
    container("key_length", "PBKDF2: it gives a key length",
              [](Container &c) { c.key_length = 32; }),
    container("prf_absent_so_sha1", refused_prf, [](Container &c) { c.prf = NID_undef; }),
    container("prf_sha512", refused_prf, [](Container &c) { c.prf = NID_hmacWithSHA512; }),
    container("prf_without_null", refused_prf,
              [](Container &c) { c.prf_parameter = V_ASN1_UNDEF; }),
    container("aes_128", refused_cipher, [](Container &c) { c.cipher = NID_aes_128_cbc; }),
    container("iv_of_8_bytes", refused_cipher, [](Container &c) { c.iv_bytes = 8; }),
};

class ContainerTest : public testing::TestWithParam<Container> {};

TEST_P(ContainerTest, IsCheckedBeforeThePassphraseIsAsked)
{
    const Container &row = GetParam();
    const Bytes file = container_file(row);
    const bool good = std::string(row.says) == "cannot decrypt it";
    for (const Reader reader : {Reader::user_key, Reader::authority_key}) {
        Asked asked;
        const Status refused = read_as(reader, file, asked.source());
        EXPECT_EQ(refused.code, good ? IBS_WRONG_PASSPHRASE : IBS_MALFORMED);
        EXPECT_EQ(refused.why.rfind(row.says, 0), 0U) << refused.why;
        EXPECT_EQ(asked.times, good ? 1 : 0);
    }
    FileSummary summary;
    const Status described = describe_file(file, summary);
    EXPECT_EQ(described.ok(), good) << described.why;
}

INSTANTIATE_TEST_SUITE_P(Fields, ContainerTest, testing::ValuesIn(containers), RowName());

// ---------------------------------------------------------------------------------------
// Malformed files

// Text edits of a file's armour.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

std::string replaced_last(std::string text, const std::string &from, const std::string &to)
{
    const std::size_t at = text.rfind(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// The last character before "==" carries two bits and four unused ones, which must be zero.
std::string with_unused_bits(std::string text)
{
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t at = text.rfind("==\n") - 1;
    text[at] = alphabet[alphabet.find(text[at]) + 1];
    return text;
}

std::string signature_text()
{
    return text(vector_file("fox.txt.sig"));
}

// The signature's DER, edited, armoured again.
template <class Edit> Bytes signature_der(Edit edit)
{
    Bytes der = der_of(vector_file("fox.txt.sig"));
    edit(der);
    return pem_encode("IBS SIGNATURE", der);
}

// The signature decoded, one field changed, encoded again.
template <class Edit> Bytes signature_field(Edit edit)
{
    const Bytes der = der_of(vector_file("fox.txt.sig"));
    IbsSignaturePtr fields;
    EXPECT_TRUE(done(decode_der<d2i_IbsSignature, i2d_IbsSignature>(der.data(), der.size(), fields,
                                                                    "an IbsSignature")));
    edit(*fields);
    Bytes again;
    EXPECT_TRUE(encode_der<i2d_IbsSignature>(fields.get(), again));
    return pem_encode("IBS SIGNATURE", again);
}

void set(ASN1_STRING *field, const std::string &value)
{
    EXPECT_EQ(ASN1_STRING_set(field, value.data(), static_cast<int>(value.size())), 1);
}

// The user key's PrivateKeyInfo built again: its IbsUserKey (edited) and its container.
struct UserKeyContainer {
    long version = 0;
    int parameter_type = V_ASN1_UNDEF;
    bool attribute = false;
};

template <class Edit> Bytes user_key(Edit edit, UserKeyContainer outer = {})
{
    PrivateKeyInfoPtr info;
    EXPECT_TRUE(done(read_private_key_info(der_of(vector_file("user.key")), info)));
    const unsigned char *inner = nullptr;
    int length = 0;
    (void)PKCS8_pkey_get0(nullptr, &inner, &length, nullptr, info.get());
    IbsUserKeyPtr fields;
    EXPECT_TRUE(done(decode_der<d2i_IbsUserKey, i2d_IbsUserKey>(
        inner, static_cast<std::size_t>(length), fields, "an IbsUserKey")));
    edit(*fields);
    Bytes again;
    EXPECT_TRUE(encode_der<i2d_IbsUserKey>(fields.get(), again));

    const PrivateKeyInfoPtr built(PKCS8_PRIV_KEY_INFO_new());
    auto *owned = static_cast<unsigned char *>(OPENSSL_memdup(again.data(), again.size()));
    EXPECT_EQ(PKCS8_pkey_set0(built.get(), new_user_key_algorithm().release(),
                              static_cast<int>(outer.version), outer.parameter_type, nullptr, owned,
                              static_cast<int>(again.size())),
              1);
    if (outer.attribute) {
        EXPECT_EQ(PKCS8_pkey_add1_attr_by_NID(built.get(), NID_friendlyName, V_ASN1_BMPSTRING,
                                              reinterpret_cast<const unsigned char *>("\0z"), 2),
                  1);
    }
    Bytes der;
    EXPECT_TRUE(encode_der<i2d_PKCS8_PRIV_KEY_INFO>(built.get(), der));
    return pem_encode("PRIVATE KEY", der);
}

void no_edit(IbsUserKey & /*fields*/) {}

// One byte of the authority's SubjectPublicKeyInfo inside the user key, changed.
Bytes user_key_authority_byte(std::size_t at, unsigned char value)
{
    return user_key([at, value](const IbsUserKey &fields) {
        fields.authority->value.sequence->data[at] = value;
    });
}

struct Malformed {
    const char *name;
    Reader reader;
    Bytes file;
    const char *says;         // the reason's start
    bool other_kind = false;  // a good file of another kind, which show describes
};

void PrintTo(const Malformed &row, std::ostream *os)
{
    *os << row.name;
}

std::vector<Malformed> malformed_files()
{
    const std::string sig = signature_text();
    const std::string user = text(vector_file("user.key"));
    const Bytes n = [] {
        const Bytes spki = der_of(vector_file("authority.pub"));
        return Bytes(spki.begin() + 33, spki.begin() + 33 + 384);
    }();
    const char *const out_of_range = "user key: its key is out of range";
    return {
        // The armour.
        {"over_64_kib", Reader::signature,
         bytes(sig + std::string(std::size_t{64} * 1024 - sig.size() + 1, '\n')),
         "PEM: the file is over 64 KiB"},
        // A signature's reader says no more of bytes without armour than what they are not.
        {"not_pem", Reader::authority_public, bytes("hello\n"), "PEM: no BEGIN line"},
        {"no_line_end", Reader::authority_public, bytes("hello"), "PEM: not a PEM file"},
        {"signature_not_pem", Reader::signature, bytes("hello\n"), "this is not a signature file"},
        {"signature_of_random_bytes", Reader::signature,
         Bytes{0x8f, 0x01, '\r', 0x00, '\n', 0xff, 0xfe, '\r', '\n'},
         "this is not a signature file"},
        {"text_before", Reader::signature, bytes("x\n" + sig), "PEM: text before the BEGIN line"},
        {"text_after", Reader::signature, bytes(sig + "x\n"), "PEM: text after the END line"},
        {"blank_line_after", Reader::signature, bytes(sig + "\n"), "PEM: text after the END line"},
        {"second_block", Reader::signature, bytes(sig + sig), "PEM: a second block"},
        {"no_end", Reader::signature, bytes(replaced(sig, "-----END IBS SIGNATURE-----\n", "")),
         "PEM: no END line"},
        {"end_label_differs", Reader::signature,
         bytes(replaced(sig, "END IBS SIGNATURE", "END IBS SIGNATUR")),
         "PEM: the END label differs from the BEGIN label"},
        {"other_label", Reader::signature,
         bytes(replaced(replaced(sig, "IBS SIGNATURE", "IBS SIG\x1bNATURE"), "IBS SIGNATURE",
                        "IBS SIG\x1bNATURE")),
         R"(PEM: its label is IBS SIG\x1bNATURE, not IBS SIGNATURE)"},
        {"empty_label", Reader::signature,
         bytes(
             replaced(replaced(sig, "BEGIN IBS SIGNATURE", "BEGIN "), "END IBS SIGNATURE", "END ")),
         "PEM: its label is empty, not IBS SIGNATURE"},
        {"short_line", Reader::signature, bytes(replaced(sig, "-----\n", "-----\nA")),
         "PEM: a line of base64 is not 64 characters long"},
        {"empty_line", Reader::signature, bytes(replaced(sig, "-----\n", "-----\n\n")),
         "PEM: a line of base64 is not 64 characters long"},
        {"no_final_line_end", Reader::signature, bytes(replaced_last(sig, "\n", "")),
         "PEM: the last line has no line end"},
        {"mixed_line_ends", Reader::signature, bytes(replaced(sig, "\n", "\r\n")),
         "PEM: mixed line ends"},
        {"lone_carriage_return", Reader::signature, bytes(replaced(sig, "-----\n", "-----\r\r\n")),
         "PEM: mixed line ends"},
        {"outside_alphabet", Reader::signature, bytes(replaced(sig, "-----\nM", "-----\n*")),
         "PEM: a character outside the base64 alphabet"},
        {"url_safe_alphabet", Reader::signature, bytes(replaced(sig, "/", "_")),
         "PEM: a character outside the base64 alphabet"},
        {"missing_padding", Reader::signature, bytes(replaced_last(sig, "==\n", "=\n")),
         "PEM: bad base64 padding"},
        {"unused_bits_set", Reader::signature, bytes(with_unused_bits(sig)),
         "PEM: the base64 does not re-encode"},
        {"empty_block", Reader::signature,
         bytes("-----BEGIN IBS SIGNATURE-----\n-----END IBS SIGNATURE-----\n"),
         "PEM: the block is empty"},
        // The DER.
        {"bytes_after_der", Reader::signature, signature_der([](Bytes &der) { der.push_back(0); }),
         "DER: bytes left after an IbsSignature"},
        {"long_form_length", Reader::signature, signature_der([](Bytes &der) {
             der[1] = 0x83;
             der.insert(der.begin() + 2, 0x00);
         }),
         "DER: "},
        {"not_a_sequence", Reader::signature, signature_der([](Bytes &der) { der[0] = 0x31; }),
         "DER: not an IbsSignature"},
        {"identity_printable_string", Reader::signature,
         signature_der([](Bytes &der) { der[41] = 0x13; }), "DER: not an IbsSignature"},
        // The signature's fields.
        {"signature_version_2", Reader::signature,
         signature_field([](IbsSignature &f) { ASN1_INTEGER_set(f.version, 2); }),
         "signature: not version 1"},
        {"signature_version_0", Reader::signature,
         signature_field([](IbsSignature &f) { ASN1_INTEGER_set(f.version, 0); }),
         "signature: not version 1"},
        {"authority_of_31_bytes", Reader::signature,
         signature_field([](IbsSignature &f) { set(f.authority, std::string(31, 'a')); }),
         "signature: its authority is not 32 bytes"},
        {"t_of_383_bytes", Reader::signature,
         signature_field([](IbsSignature &f) { set(f.t, std::string(383, 't')); }),
         "signature: its t is not 384 bytes"},
        {"s_of_385_bytes", Reader::signature,
         signature_field([](IbsSignature &f) { set(f.s, std::string(385, 's')); }),
         "signature: its s is not 384 bytes"},
        {"identity_empty", Reader::signature,
         signature_field([](IbsSignature &f) { set(f.identity, ""); }),
         "identity: not 1 to 1024 bytes long"},
        {"identity_of_1025_bytes", Reader::signature,
         signature_field([](IbsSignature &f) { set(f.identity, std::string(1025, 'z')); }),
         "identity: not 1 to 1024 bytes long"},
        {"identity_not_utf8", Reader::signature,
         signature_field([](IbsSignature &f) { set(f.identity, "Zo\xeb"); }),
         "identity: not valid UTF-8"},
        {"identity_with_line_feed", Reader::signature,
         signature_field([](IbsSignature &f) { set(f.identity, "bob\nGood signature"); }),
         "identity: holds a control"},
        {"identity_with_trailing_space", Reader::signature,
         signature_field([](IbsSignature &f) { set(f.identity, identity + std::string(" ")); }),
         "identity: begins or ends with white space"},
        {"namespace_with_space", Reader::signature,
         signature_field([](IbsSignature &f) { set(f.ns, "my files"); }), "namespace: holds"},
        {"namespace_of_65_bytes", Reader::signature,
         signature_field([](IbsSignature &f) { set(f.ns, std::string(65, 'n')); }),
         "namespace: not 1 to 64 bytes long"},
        // The user key.
        {"public_key_as_user_key", Reader::user_key, vector_file("authority.pub"),
         "PEM: its label is PUBLIC KEY, not PRIVATE KEY or ENCRYPTED PRIVATE KEY", true},
        {"authority_key_as_user_key", Reader::user_key, vector_file("authority.key"),
         "not a user key: an authority key", true},
        {"pkcs8_version_1", Reader::user_key, user_key(no_edit, {1, V_ASN1_UNDEF, false}),
         "PKCS#8: not version 0"},
        {"pkcs8_attributes", Reader::user_key, user_key(no_edit, {0, V_ASN1_UNDEF, true}),
         "PKCS#8: it has attributes"},
        {"algorithm_with_null", Reader::user_key, user_key(no_edit, {0, V_ASN1_NULL, false}),
         "user key: its algorithm has parameters"},
        {"user_key_version_2", Reader::user_key,
         user_key([](IbsUserKey &f) { ASN1_INTEGER_set(f.version, 2); }),
         "user key: not version 1"},
        {"authority_as_octets", Reader::user_key, user_key([](IbsUserKey &f) {
             ASN1_TYPE_set(f.authority, V_ASN1_OCTET_STRING, octets(452));
         }),
         "user key: its authority is not a SubjectPublicKeyInfo"},
        {"authority_exponent", Reader::user_key, user_key_authority_byte(451, 0x2b),
         "not an authority key of this profile: its public exponent is not 2^256 + 297"},
        {"authority_modulus_short", Reader::user_key, user_key_authority_byte(33, 0x7f),
         "not an authority key of this profile: its modulus has fewer than 3072 bits"},
        {"authority_algorithm", Reader::user_key, user_key_authority_byte(16, 0x0a),
         "not an authority key of this profile: "},
        {"key_of_383_bytes", Reader::user_key,
         user_key([](IbsUserKey &f) { set(f.key, std::string(383, 'g')); }),
         "user key: its key is not 384 bytes"},
        {"key_zero", Reader::user_key,
         user_key([](IbsUserKey &f) { set(f.key, std::string(384, '\0')); }), out_of_range},
        {"key_n", Reader::user_key, user_key([n](IbsUserKey &f) {
             EXPECT_EQ(ASN1_OCTET_STRING_set(f.key, n.data(), static_cast<int>(n.size())), 1);
         }),
         out_of_range},
        {"user_identity_bidirectional", Reader::user_key,
         user_key([](IbsUserKey &f) { set(f.identity, "bob\xe2\x80\xae"); }),
         "identity: holds a control"},
        {"user_identity_trailing_space", Reader::user_key,
         user_key([](IbsUserKey &f) { set(f.identity, identity + std::string(" ")); }),
         "identity: begins or ends with white space"},
        // The authority's private key.
        {"public_exponent_65537", Reader::authority_key, key_file("rsa-e65537.key"),
         "not an authority key of this profile: its public exponent is not 2^256 + 297"},
        {"modulus_of_2048_bits", Reader::authority_key, key_file("rsa-2048.key"),
         "not an authority key of this profile: its modulus has 2048 bits, not 3072"},
        {"rsa_pss", Reader::authority_key, key_file("rsa-pss.key"),
         "not an authority key of this profile: not an RSA key"},
        {"elliptic_curve", Reader::authority_key, key_file("ec.key"),
         "not an authority key of this profile: not an RSA key"},
        {"three_primes", Reader::authority_key, key_file("rsa-3-primes.key"),
         "not an authority key of this profile: not an RSA key of two primes"},
        {"pkcs1", Reader::authority_key, key_file("authority-pkcs1.key"),
         "PEM: its label is RSA PRIVATE KEY, not PRIVATE KEY"},
        {"user_key_as_authority_key", Reader::authority_key, vector_file("user.key"),
         "not an authority key: a user key", true},
        // The authority's public key.
        {"public_65537", Reader::authority_public, key_file("rsa-e65537.pub"),
         "not an authority key of this profile: its public exponent is not 2^256 + 297"},
        {"public_2048_bits", Reader::authority_public, key_file("rsa-2048.pub"),
         "not an authority key of this profile: its modulus has 2048 bits, not 3072"},
        {"public_rsa_pss", Reader::authority_public, key_file("rsa-pss.pub"),
         "not an authority key of this profile: not an RSA key"},
        {"public_elliptic_curve", Reader::authority_public, key_file("ec.pub"),
         "not an authority key of this profile: not an RSA key"},
        {"public_bytes_after", Reader::authority_public,
         [] {
             Bytes der = der_of(vector_file("authority.pub"));
             der.push_back(0);
             return pem_encode("PUBLIC KEY", der);
         }(),
         "not an authority key of this profile: bytes left after its public key"},
        {"public_key_as_private", Reader::authority_public, vector_file("authority.key"),
         "PEM: its label is PRIVATE KEY, not PUBLIC KEY", true},
    };
}

class MalformedTest : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedTest, IsRefusedWithItsReason)
{
    const Malformed &row = GetParam();
    Asked asked;
    const Status refused = read_as(row.reader, row.file, asked.source());
    EXPECT_EQ(refused.code, IBS_MALFORMED);
    EXPECT_EQ(refused.why.rfind(row.says, 0), 0U) << refused.why;
    EXPECT_EQ(refused.why.find('\n'), std::string::npos) << refused.why;
    EXPECT_EQ(asked.times, 0);
    // show reads as strictly.
    FileSummary summary;
    EXPECT_EQ(describe_file(row.file, summary).ok(), row.other_kind);
}

INSTANTIATE_TEST_SUITE_P(Files, MalformedTest, testing::ValuesIn(malformed_files()), RowName());

}  // namespace
