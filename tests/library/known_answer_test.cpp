// The known answers of tests/vectors through the library's calls: the keys read and written
// byte for byte, the signatures made byte for byte with the vectors' rho, accepted, and
// refused for anything else; and the files that the library writes read by the formats' own
// decoders, and the other way round.

#include "library/beneath.h"
#include "tests/library/library_support.h"
#include "tests/support/row_name.h"

#include "library/formats/keys.h"
#include "library/formats/pem.h"
#include "library/profile/operations.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <ostream>

namespace {

using namespace library_test;

// Calls the given writer, which is a parameter, on a public key and returns the produced bytes as
// a File ready for comparison. A failed write is recorded with the library's reason, and the
// function still returns whatever the buffer then holds.
File written(ibs_status (*write)(const ibs_public *, ibs_buffer *, ibs_error *),
             const ibs_public *key)
{
    Buffer out;
    ibs_error error{};
    // googletest's ASSERT macros return without a value, so they do not compile in a function that
    // returns a File. This helper and the ones like it therefore use EXPECT and go on after a
    // failure.
    EXPECT_EQ(write(key, &out.bytes, &error), IBS_OK) << error.reason;
    return out.file();
}

// Writes a user key in the clear when passphrase is null, otherwise encrypted under it. The
// distinction lies in the pointer: a null passphrase passes null and length 0, while an empty
// std::string would pass a non-null pointer with length 0.
File written_user_key(const ibs_user_key *key, const std::string *passphrase)
{
    Buffer out;
    ibs_error error{};
    const auto *bytes = passphrase == nullptr
                            ? nullptr
                            : reinterpret_cast<const std::uint8_t *>(passphrase->data());
    EXPECT_EQ(ibs_user_key_write(key, bytes, passphrase == nullptr ? 0 : passphrase->size(),
                                 &out.bytes, &error),
              IBS_OK)
        << error.reason;
    return out.file();
}

// The authority's counterpart of written_user_key, with the same rule that a null passphrase means
// a file in the clear. The tests compare keys through their clear files, which come out the same
// each time for the same key.
File written_authority(const ibs_authority *key, const std::string *passphrase)
{
    Buffer out;
    ibs_error error{};
    const auto *bytes = passphrase == nullptr
                            ? nullptr
                            : reinterpret_cast<const std::uint8_t *>(passphrase->data());
    EXPECT_EQ(ibs_authority_write(key, bytes, passphrase == nullptr ? 0 : passphrase->size(),
                                  &out.bytes, &error),
              IBS_OK)
        << error.reason;
    return out.file();
}

// Returns the public key's 32-byte fingerprint by value. The call reports no status, and the tests
// use the result to tell whether two keys belong to the same authority.
std::array<std::uint8_t, 32> fingerprint_of(const ibs_public *key)
{
    std::array<std::uint8_t, 32> fingerprint{};
    ibs_public_fingerprint(key, fingerprint.data());
    return fingerprint;
}

// Hashes a message with SHA-512 for the calls that take a digest instead of a message. The 64-byte
// array is exactly the size of that digest, and an empty message is valid input that gives the
// digest of zero bytes.
std::array<std::uint8_t, 64> sha512(const std::string &message)
{
    std::array<std::uint8_t, 64> m{};
    unsigned int length = 0;
    // EVP_Digest returns 1 on success. It requires room for the whole digest in m, since it is
    // told no buffer size.
    EXPECT_EQ(EVP_Digest(message.data(), message.size(), m.data(), &length, EVP_sha512(), nullptr),
              1);
    return m;
}

// Checks that the three known keys agree with each other as well as with their files: the public
// key taken out of the authority, and the one taken out of the user key, must both write the same
// authority.pub.
TEST(KnownKeys, AreReadAndWrittenByteForByte)
{
    const KnownKeys &keys = known_keys();
    // These stop the test before a key that could not be loaded is dereferenced below.
    ASSERT_NE(keys.authority, nullptr);
    ASSERT_NE(keys.pub, nullptr);
    ASSERT_NE(keys.user, nullptr);
    EXPECT_EQ(written(ibs_public_write, keys.pub.get()), known_file("authority.pub"));
    EXPECT_EQ(written_authority(keys.authority.get(), nullptr), known_file("authority.key"));

    ibs_public *from_authority = nullptr;
    ibs_error error{};
    ASSERT_EQ(ibs_authority_public(keys.authority.get(), &from_authority, &error), IBS_OK)
        << error.reason;
    // Ownership is taken right after the successful call, so the key is released however the test
    // ends.
    const PublicPtr owned(from_authority);
    EXPECT_EQ(written(ibs_public_write, owned.get()), known_file("authority.pub"));
    const auto a = known::from_hex(known::values("fox.values.txt")["A"]);
    const std::array<std::uint8_t, 32> fingerprint = fingerprint_of(keys.pub.get());
    // The vectors' value A is the fingerprint itself, so the two are compared as raw bytes.
    EXPECT_EQ(File(fingerprint.begin(), fingerprint.end()), a);
    EXPECT_EQ(fingerprint_of(owned.get()), fingerprint);

    std::array<std::uint8_t, 32> user_authority{};
    ibs_user_key_authority(keys.user.get(), user_authority.data());
    // A user key carries the fingerprint of the authority that issued it, and this must be the one
    // computed from the public key.
    EXPECT_EQ(user_authority, fingerprint);
    std::size_t size = 0;
    const char *text = ibs_user_key_identity(keys.user.get(), &size);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, size), identity);
    // The reported size leaves out the terminator, yet the text is also terminated, so a caller
    // may use it either with its size or as a C string.
    EXPECT_EQ(text[size], '\0');

    ibs_public *from_user = nullptr;
    ASSERT_EQ(ibs_user_key_public(keys.user.get(), &from_user, &error), IBS_OK) << error.reason;
    const PublicPtr user_public(from_user);
    EXPECT_EQ(written(ibs_public_write, user_public.get()), known_file("authority.pub"));
}

// Extraction is deterministic: the same authority and identity give the same user key, which is
// why the result can be compared with a stored file.
TEST(KnownKeys, ExtractionWritesTheKnownUserKey)
{
    ibs_user_key *key = nullptr;
    ibs_error error{};
    ASSERT_EQ(
        ibs_extract(known_keys().authority.get(), identity.data(), identity.size(), &key, &error),
        IBS_OK)
        << error.reason;
    const UserKeyPtr owned(key);
    EXPECT_EQ(written_user_key(owned.get(), nullptr), known_file("user.key"));
}

// Extraction in two halves, around a private operation that the test does from the vectors:
// the known g gives the known user key; any other root is refused and makes no key.
enum class Alteration { none, flipped_bit, zero, n, all_ones };

// One row of the TwoHalves table: how the known root is altered before it is handed to
// ibs_extract_finish, and the status that must come back.
struct Root {
    const char *name;
    ibs_status expected;
    Alteration alteration;  // of the known g, I2OSP(g, 384)
};

// googletest finds PrintTo by argument-dependent lookup and uses it to show the parameter in its
// output. Without it a struct such as this is printed as its raw bytes.
void PrintTo(const Root &row, std::ostream *os)
{
    *os << row.name;
}

const Root roots[] = {
    {"known_g", IBS_OK, Alteration::none},
    {"flipped_bit", IBS_BAD_SIGNATURE, Alteration::flipped_bit},
    {"zero", IBS_BAD_SIGNATURE, Alteration::zero},
    {"n", IBS_BAD_SIGNATURE, Alteration::n},
    {"all_ones", IBS_BAD_SIGNATURE, Alteration::all_ones},
};

// Returns the root changed as the row asks. It takes root by value, so the caller's g stays
// intact, and each alteration keeps the length of 384 bytes, which matters because
// ibs_extract_finish receives only a pointer.
File altered(File root, Alteration alteration, const File &n)
{
    switch (alteration) {
    case Alteration::none:
        break;
    case Alteration::flipped_bit:
        // Flips a single bit in the middle of the number. The index needs a root of more than 200
        // bytes, which the test asserts before it calls this function.
        root[200] ^= 0x10;
        break;
    case Alteration::zero:
        root.assign(root.size(), 0);
        break;
    case Alteration::n:
        // n is congruent to 0 modulo n, so this is zero again in a form that is out of range for a
        // root, which must be smaller than n.
        root = n;
        break;
    case Alteration::all_ones:
        // This is the largest number that 384 bytes can hold, so it is not below any modulus of
        // that size.
        root.assign(root.size(), 0xff);
        break;
    }
    return root;
}

class TwoHalves : public testing::TestWithParam<Root> {};

// Runs ibs_extract_begin, plays the part of the private operation by taking g from the vectors,
// and gives the possibly altered result to ibs_extract_finish. Both halves need only the public
// key and the same identity.
TEST_P(TwoHalves, FinishOnlyTheRootOfTheIdentity)
{
    auto values = known::values("fox.values.txt");
    std::array<std::uint8_t, IBS_MODULUS_BYTES> representative{};
    ibs_error error{};
    ASSERT_EQ(ibs_extract_begin(known_keys().pub.get(), identity.data(), identity.size(),
                                representative.data(), &error),
              IBS_OK)
        << error.reason;
    EXPECT_EQ(File(representative.begin(), representative.end()), known::from_hex(values["I"]));

    const File g = known::from_hex(values["g"]);
    // Both altered and ibs_extract_finish rely on this length, and neither checks it.
    ASSERT_EQ(g.size(), std::size_t{IBS_MODULUS_BYTES});
    AuthorityPublicKey pub;
    const std::string pub_text = known::read("authority.pub");
    // The modulus for the row "n" comes from the formats' own decoder, which exposes it as a
    // BIGNUM in pub.n.
    ASSERT_TRUE(done(decode_authority_public_file(Bytes(pub_text.begin(), pub_text.end()), pub)));
    File n(IBS_MODULUS_BYTES);
    // BN_bn2binpad pads with leading zeros to the given width and returns -1 if the number does
    // not fit, so n has the same fixed width as g.
    ASSERT_GT(BN_bn2binpad(pub.n.get(), n.data(), static_cast<int>(n.size())), 0);
    const Root &row = GetParam();
    const File root = altered(g, row.alteration, n);

    // The pointer starts non-null on purpose: a refusal must set it to null, and a call that
    // merely left it alone would fail the last check. It does not point to a key and must never be
    // freed or read as one.
    auto *key = reinterpret_cast<ibs_user_key *>(&error);  // stale, to be emptied
    const ibs_status status = ibs_extract_finish(known_keys().pub.get(), identity.data(),
                                                 identity.size(), root.data(), &key, &error);
    // The pointer is owned only after success. Taking it unconditionally would free the address of
    // error if a refusal had left the stale value in place.
    const UserKeyPtr owned(status == IBS_OK ? key : nullptr);
    ASSERT_EQ(status, row.expected) << error.reason;
    if (status == IBS_OK)
        EXPECT_EQ(written_user_key(owned.get(), nullptr), known_file("user.key"));
    else
        EXPECT_EQ(key, nullptr);
}

// RowName is googletest's generator of test names here. The names it returns must be unique within
// the suite and consist of letters, digits and underscores, which the rows' names respect.
INSTANTIATE_TEST_SUITE_P(Roots, TwoHalves, testing::ValuesIn(roots), RowName());

// The root of one identity is no other's key.
TEST(ExtractFinish, RefusesTheRootOfAnotherIdentity)
{
    const File root = known::from_hex(known::values("fox.values.txt")["g"]);
    ibs_user_key *key = nullptr;
    ibs_error error{};
    EXPECT_EQ(ibs_extract_finish(known_keys().pub.get(), "mallory", 7, root.data(), &key, &error),
              IBS_BAD_SIGNATURE);
    EXPECT_EQ(key, nullptr);
    EXPECT_NE(std::string(error.reason), "");
}

// The vectors' two values of rho.
bool counting_rho(Rho &rho)
{
    for (std::size_t k = 0; k < rho.size(); ++k)
        rho[k] = static_cast<unsigned char>(k);
    return true;
}

bool all_ones_rho(Rho &rho)
{
    rho.fill(0xff);
    return true;
}

// One row for each known signature: the message file, the signature file, the file of intermediate
// values, and the source that reproduces the rho it was made with.
struct KnownSignature {
    const char *name;
    const char *file;
    const char *signature;
    const char *values;
    // A function rather than the bytes, because sign_digest_drawing calls a source for its rho.
    // The test also calls it directly to compare its bytes with the values file.
    RhoSource rho;
};

void PrintTo(const KnownSignature &row, std::ostream *os)
{
    *os << row.name;
}

const KnownSignature known_signatures[] = {
    {"fox", "fox.txt", "fox.txt.sig", "fox.values.txt", counting_rho},
    {"empty", "empty", "empty.sig", "empty.values.txt", all_ones_rho},
};

class KnownSignatures : public testing::TestWithParam<KnownSignature> {};

// Fixing rho makes signing repeatable, so the whole signature file can be compared byte for byte
// instead of only being verified.
TEST_P(KnownSignatures, AreMadeByteForByteWithTheirRho)
{
    const KnownSignature &row = GetParam();
    Rho rho{};
    ASSERT_TRUE(row.rho(rho));
    // Checked first so that a mistake in the test's own source of rho shows up here and not as an
    // unexplained difference between signatures.
    EXPECT_EQ(File(rho.begin(), rho.end()), known::from_hex(known::values(row.values)["rho"]));
    const std::array<std::uint8_t, 64> m = sha512(known::read(row.file));
    Buffer out;
    ibs_error error{};
    // This call takes the SHA-512 digest of the message, not the message, and the source of rho as
    // its last argument.
    ASSERT_EQ(sign_digest_drawing(known_keys().user.get(), default_ns.data(), default_ns.size(),
                                  m.data(), &out.bytes, &error, row.rho),
              IBS_OK)
        << error.reason;
    EXPECT_EQ(out.file(), known_file(row.signature));
}

// Reads each known signature without verifying it and checks the identity, the namespace and the
// authority's fingerprint that it carries.
TEST_P(KnownSignatures, AreReadWithTheirFields)
{
    const KnownSignature &row = GetParam();
    const File file = known_file(row.signature);
    ibs_signature *signature = nullptr;
    ibs_error error{};
    ASSERT_EQ(ibs_signature_read(file.data(), file.size(), &signature, &error), IBS_OK)
        << error.reason;
    const SignaturePtr owned(signature);
    std::size_t size = 0;
    const char *id = ibs_signature_identity(owned.get(), &size);
    EXPECT_EQ(std::string(id, size), identity);
    // As with a user key's identity, the size excludes the terminator that follows the text.
    EXPECT_EQ(id[size], '\0');
    const char *ns = ibs_signature_namespace(owned.get(), &size);
    EXPECT_EQ(std::string(ns, size), default_ns);
    EXPECT_EQ(ns[size], '\0');
    std::array<std::uint8_t, 32> authority{};
    ibs_signature_authority(owned.get(), authority.data());
    EXPECT_EQ(authority, fingerprint_of(known_keys().pub.get()));
}

// A signature made by the library's own rho verifies, and differs from the known one.
TEST_P(KnownSignatures, AreMadeAnewWithAFreshRho)
{
    const KnownSignature &row = GetParam();
    const std::string message = known::read(row.file);
    Buffer out;
    ibs_error error{};
    ASSERT_EQ(ibs_sign(known_keys().user.get(), default_ns.data(), default_ns.size(),
                       reinterpret_cast<const std::uint8_t *>(message.data()), message.size(),
                       &out.bytes, &error),
              IBS_OK)
        << error.reason;
    // The key, the namespace and the message are those of the known signature, so a difference can
    // come only from rho.
    EXPECT_NE(out.file(), known_file(row.signature));
    EXPECT_EQ(ibs_verify(known_keys().pub.get(), identity.data(), identity.size(),
                         default_ns.data(), default_ns.size(),
                         reinterpret_cast<const std::uint8_t *>(message.data()), message.size(),
                         out.bytes.data, out.bytes.size, &error),
              IBS_OK)
        << error.reason;
}

INSTANTIATE_TEST_SUITE_P(Vectors, KnownSignatures, testing::ValuesIn(known_signatures), RowName());

// A new authority, made once: setup's key.
const ibs_authority *new_authority()
{
    static const AuthorityPtr made = [] {
        ibs_authority *authority = nullptr;
        ibs_error error{};
        EXPECT_EQ(ibs_setup(&authority, &error), IBS_OK) << error.reason;
        return AuthorityPtr(authority);
    }();
    return made.get();
}

// Another authority than the vectors': the new one's public key.
const ibs_public *other_authority()
{
    static const PublicPtr other = [] {
        ibs_public *pub = nullptr;
        ibs_error error{};
        EXPECT_EQ(ibs_authority_public(new_authority(), &pub, &error), IBS_OK) << error.reason;
        return PublicPtr(pub);
    }();
    return other.get();
}

// The signature file with one byte of its DER changed, at an offset from its end.
File flipped(const char *name, std::size_t from_end)
{
    const std::string text = known::read(name);
    std::string label;
    Bytes der;
    EXPECT_TRUE(done(pem_decode(Bytes(text.begin(), text.end()), label, der)));
    der[der.size() - from_end] ^= 0x01U;
    const Bytes out = pem_encode(label, der);
    return {out.begin(), out.end()};
}

// One verification: the signature and message files, and the identity, namespace and authority
// that the verifier expects. These may differ from what the signature itself carries.
struct Verification {
    const char *name;
    const char *signature;
    const char *message;
    std::string id;
    std::string ns;
    std::size_t flip_from_end;  // 0: the file as it is
    ibs_status expected;
    bool other_authority;
};

void PrintTo(const Verification &row, std::ostream *os)
{
    *os << row.name;
}

// Offsets counted from the DER's end, for the vectors' identity: s is the last 384 bytes, t's
// the 384 before its 4-byte header, then the namespace (6), the identity (18), the authority's
// 32 bytes and its header (2), and the version (02 01 01) after the 4-byte SEQUENCE header.
const Verification verifications[] = {
    {"fox", "fox.txt.sig", "fox.txt", identity, "file", 0, IBS_OK, false},
    {"empty", "empty.sig", "empty", identity, "file", 0, IBS_OK, false},
    {"another_identity", "fox.txt.sig", "fox.txt", "Zoe 2027", "file", 0, IBS_BAD_SIGNATURE, false},
    {"another_namespace", "fox.txt.sig", "fox.txt", identity, "mail", 0, IBS_BAD_SIGNATURE, false},
    {"another_message", "fox.txt.sig", "empty", identity, "file", 0, IBS_BAD_SIGNATURE, false},
    {"another_authority", "fox.txt.sig", "fox.txt", identity, "file", 0, IBS_BAD_SIGNATURE, true},
    {"a_byte_of_s_flipped", "fox.txt.sig", "fox.txt", identity, "file", 1, IBS_BAD_SIGNATURE,
     false},
    {"a_byte_of_t_flipped", "empty.sig", "empty", identity, "file", 390, IBS_BAD_SIGNATURE, false},
    {"a_byte_of_the_authority_flipped", "empty.sig", "empty", identity, "file", 820,
     IBS_BAD_SIGNATURE, false},
    {"a_byte_of_the_identity_tag_flipped", "fox.txt.sig", "fox.txt", identity, "file", 800,
     IBS_MALFORMED, false},
    {"the_version_flipped", "fox.txt.sig", "fox.txt", identity, "file", 835, IBS_MALFORMED, false},
};

class Verifications : public testing::TestWithParam<Verification> {};

// Gives each row to ibs_verify with the message and to ibs_verify_digest with its SHA-512 digest.
// Both must reach the same status.
TEST_P(Verifications, GiveTheirVerdict)
{
    const Verification &row = GetParam();
    const File signature = row.flip_from_end == 0 ? known_file(row.signature)
                                                  : flipped(row.signature, row.flip_from_end);
    const std::string message = known::read(row.message);
    const ibs_public *authority = row.other_authority ? other_authority() : known_keys().pub.get();
    // The reason is filled in beforehand, with 'x' as its first character, so the checks below can
    // tell a reason that was written from one that was left alone.
    ibs_error error = unterminated_error();
    EXPECT_EQ(ibs_verify(authority, row.id.data(), row.id.size(), row.ns.data(), row.ns.size(),
                         reinterpret_cast<const std::uint8_t *>(message.data()), message.size(),
                         signature.data(), signature.size(), &error),
              row.expected);
    if (row.expected != IBS_OK) {
        EXPECT_TRUE(is_reason(error));
    } else {
        EXPECT_EQ(error.reason[0], 'x') << "a good verification filled the reason";
    }

    const std::array<std::uint8_t, 64> m = sha512(message);
    // The null error shows that the reason is optional and that the verdict does not depend on it.
    EXPECT_EQ(ibs_verify_digest(authority, row.id.data(), row.id.size(), row.ns.data(),
                                row.ns.size(), m.data(), signature.data(), signature.size(),
                                nullptr),
              row.expected);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Verifications, testing::ValuesIn(verifications), RowName());

// One batch of every row that the known authority, identity and namespace verify, with a
// malformed file among them: each verdict and reason as the single call's.
TEST(VerifyDigests, GivesEachSignatureTheVerdictOfItsOwnCall)
{
    std::vector<File> files;
    std::vector<std::array<std::uint8_t, 64>> digests;
    std::vector<ibs_status> expected;
    for (const Verification &row : verifications) {
        // A batch has a single authority, identity and namespace, so the three rows that change
        // one of these are left out. Eight of the eleven rows remain, and the public key file
        // appended below makes nine entries.
        if (row.id != identity || row.ns != "file" || row.other_authority)
            continue;
        files.push_back(row.flip_from_end == 0 ? known_file(row.signature)
                                               : flipped(row.signature, row.flip_from_end));
        digests.push_back(sha512(known::read(row.message)));
        expected.push_back(row.expected);
    }
    // A valid file of another kind stands in for a signature. It must be refused on its own
    // without disturbing its neighbours' verdicts.
    files.push_back(known_file("authority.pub"));
    digests.push_back(sha512(""));
    expected.push_back(IBS_MALFORMED);

    const std::size_t count = files.size();
    std::vector<const std::uint8_t *> data;
    std::vector<std::size_t> sizes;
    for (const File &file : files) {
        // These pointers borrow from files, which must stay alive and unchanged until the last
        // call below.
        data.push_back(file.data());
        sizes.push_back(file.size());
    }
    // The batch call wants the digests in one contiguous block of 64-byte items, so digest k
    // starts at byte k * 64; the one with index 3, for example, starts at byte 192.
    std::vector<std::uint8_t> flat(count * 64);
    for (std::size_t k = 0; k < count; ++k)
        std::copy(digests[k].begin(), digests[k].end(), flat.begin() + static_cast<long>(k * 64));
    std::vector<ibs_status> verdicts(count, IBS_OK);
    std::vector<ibs_error> errors(count, unterminated_error());
    const ibs_status highest =
        ibs_verify_digests(known_keys().pub.get(), identity.data(), identity.size(), "file", 4,
                           count, reinterpret_cast<const std::uint8_t(*)[64]>(flat.data()),
                           data.data(), sizes.data(), verdicts.data(), errors.data());
    // The batch contains good, bad and malformed signatures, and the single status returned for
    // all of them is the malformed one.
    EXPECT_EQ(highest, IBS_MALFORMED);
    for (std::size_t k = 0; k < count; ++k) {
        EXPECT_EQ(verdicts[k], expected[k]) << k;
        ibs_error alone = unterminated_error();
        // Each entry is verified again on its own, with the same inputs. The batch must give the
        // same verdict and, on a refusal, the same text of the reason; on success it leaves the
        // reason untouched.
        EXPECT_EQ(ibs_verify_digest(known_keys().pub.get(), identity.data(), identity.size(),
                                    "file", 4, digests[k].data(), data[k], sizes[k], &alone),
                  expected[k]);
        if (expected[k] == IBS_OK) {
            EXPECT_EQ(errors[k].reason[0], 'x') << k;
        } else {
            EXPECT_TRUE(is_reason(errors[k])) << k;
            EXPECT_STREQ(errors[k].reason, alone.reason) << k;
        }
    }
    // Good alone, the batch is good; and an empty batch has nothing to refuse.
    EXPECT_EQ(ibs_verify_digests(known_keys().pub.get(), identity.data(), identity.size(), "file",
                                 4, 2, reinterpret_cast<const std::uint8_t(*)[64]>(flat.data()),
                                 data.data(), sizes.data(), verdicts.data(), nullptr),
              IBS_OK);
    // With a count of 0 no array is read, so they may all be null.
    EXPECT_EQ(ibs_verify_digests(known_keys().pub.get(), identity.data(), identity.size(), "file",
                                 4, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              IBS_OK);
}

// A reason longer than the error's array is cut where a character begins, and says so.
TEST(Reasons, AreCutAtACharacter)
{
    // An odd prefix puts the cut inside a character.
    std::string long_id = "x";
    while (long_id.size() < 1000)
        long_id += "\xc3\xa9";  // é
    ibs_user_key *key = nullptr;
    ibs_error error{};
    ASSERT_EQ(
        ibs_extract(known_keys().authority.get(), long_id.data(), long_id.size(), &key, &error),
        IBS_OK)
        << error.reason;
    const UserKeyPtr owned(key);
    Buffer out;
    ASSERT_EQ(ibs_sign(owned.get(), "file", 4, nullptr, 0, &out.bytes, &error), IBS_OK)
        << error.reason;
    // The first characters already differ, x being U+0078 and z U+007A. The reason names that
    // position and then quotes the signer's long identity, which is what makes it overflow.
    ASSERT_EQ(ibs_verify(known_keys().pub.get(), "zoe", 3, "file", 4, nullptr, 0, out.bytes.data,
                         out.bytes.size, &error),
              IBS_BAD_SIGNATURE);
    const std::string reason = error.reason;
    // The text up to and including the x takes 95 bytes, so a cut at 252 would leave 157 bytes of
    // two-byte characters, an odd number. Stepping back to 251 keeps 78 whole characters, and the
    // three dots bring the total to 254.
    EXPECT_EQ(reason.size(), 254U) << reason;  // 252 bytes less half an é, then "..."
    // A search with rfind limited to position 0 can match only at the start, so this tests for a
    // prefix.
    EXPECT_EQ(reason.rfind("made by another identity: character 1 is U+0078 in the signature, "
                           "U+007A expected (signed by \"x\xc3\xa9",
                           0),
              0U)
        << reason;
    EXPECT_EQ(reason.substr(reason.size() - 5), "\xc3\xa9...");
}

// The library reports through its reasons: libcrypto's error queue is left as the call found
// it, the caller's own errors in it, and none of the library's.
TEST(ErrorQueue, IsLeftAsTheCallFoundIt)
{
    // The queue belongs to the thread and may hold errors from earlier tests. Clearing it makes
    // the single error raised next the only one there.
    ERR_clear_error();
    ERR_raise(ERR_LIB_USER, 1);
    // Peeking returns the packed error code without removing it, so the entry is still queued when
    // the library is called.
    const unsigned long callers = ERR_peek_last_error();
    // Not an authority key: the library's own reader of public keys says what it is instead.
    const File file = known_file("../keys/rsa-2048.pub");
    ibs_public *read = nullptr;
    ibs_error error{};
    EXPECT_EQ(ibs_public_read(file.data(), file.size(), &read, &error), IBS_MALFORMED);
    // ERR_get_error removes the oldest entry. The first call must give back the caller's error and
    // the second 0, which shows that the library neither dropped that error nor added one after
    // it.
    EXPECT_EQ(ERR_get_error(), callers);
    EXPECT_EQ(ERR_get_error(), 0UL);
    const File garbage = file_of("-----BEGIN PUBLIC KEY-----\nMAA=\n-----END PUBLIC KEY-----\n");
    EXPECT_EQ(ibs_public_read(garbage.data(), garbage.size(), &read, &error), IBS_MALFORMED);
    // The queue was emptied by the two calls above, so an entry found here would have been left by
    // this read.
    EXPECT_EQ(ERR_peek_error(), 0UL) << error.reason;
}

// The files that the library writes are the formats' own, and each is named by its kind.
TEST(Files, AreTheFormatsOwnAndNamedByTheirKind)
{
    const std::string passphrase = "correct horse";
    const auto *const passphrase_bytes = reinterpret_cast<const std::uint8_t *>(passphrase.data());
    const Bytes pass(passphrase.begin(), passphrase.end());
    // The decoders ask for a passphrase through this callback. It captures pass by reference, so
    // pass must outlive each decoding that uses it.
    const PassphraseSource give = [&pass](Bytes &out) {
        out = pass;
        return Status{};
    };
    // This public key comes from new_authority, so the one fingerprint serves to check both the
    // authority files and the public file.
    const std::array<std::uint8_t, 32> fingerprint = fingerprint_of(other_authority());
    ibs_user_key *extracted = nullptr;
    ibs_error error{};
    ASSERT_EQ(ibs_extract(new_authority(), "dave", 4, &extracted, &error), IBS_OK) << error.reason;
    const UserKeyPtr extracted_owned(extracted);
    const File authority_clear = written_authority(new_authority(), nullptr);
    const File authority_secret = written_authority(new_authority(), &passphrase);
    const File pub = written(ibs_public_write, other_authority());
    const File user_clear = written_user_key(extracted, nullptr);
    const File user_secret = written_user_key(extracted, &passphrase);

    // The library's files, read by the formats.
    AuthorityKey authority;
    // The clear and the encrypted file go through the same decoder with the same source. The
    // variable authority is overwritten each time and ends with the key from the encrypted file,
    // which is then encoded again below.
    for (const File *file : {&authority_clear, &authority_secret}) {
        ASSERT_TRUE(
            done(decode_authority_key_file(Bytes(file->begin(), file->end()), give, authority)));
        EXPECT_TRUE(
            std::equal(fingerprint.begin(), fingerprint.end(), authority.pub.fingerprint.begin()));
    }
    UserKey user;
    for (const File *file : {&user_clear, &user_secret}) {
        ASSERT_TRUE(done(decode_user_key_file(Bytes(file->begin(), file->end()), give, user)));
        EXPECT_EQ(user.identity, "dave");
        // Decoding alone gives the fields. This separate check is the formats' own test of the
        // user key, and it must accept what the library extracted.
        EXPECT_TRUE(done(check_user_key(user)));
    }
    AuthorityPublicKey pub_key;
    ASSERT_TRUE(done(decode_authority_public_file(Bytes(pub.begin(), pub.end()), pub_key)));
    EXPECT_TRUE(std::equal(fingerprint.begin(), fingerprint.end(), pub_key.fingerprint.begin()));

    // The formats' files, read by the library.
    Bytes text;
    ASSERT_TRUE(done(encode_authority_key_file(authority, &pass, text)));
    ibs_authority *authority_read = nullptr;
    ASSERT_EQ(ibs_authority_read(text.data(), text.size(), passphrase_bytes, passphrase.size(),
                                 &authority_read, &error),
              IBS_OK)
        << error.reason;
    const AuthorityPtr authority_owned(authority_read);
    // The key has gone from the library to the formats and back under encryption. Its clear file
    // must still equal the one written at the start, so nothing was lost or changed on the way.
    EXPECT_EQ(written_authority(authority_read, nullptr), authority_clear);
    text = encode_authority_public_file(pub_key);
    ibs_public *pub_read = nullptr;
    ASSERT_EQ(ibs_public_read(text.data(), text.size(), &pub_read, &error), IBS_OK) << error.reason;
    const PublicPtr pub_owned(pub_read);
    EXPECT_EQ(fingerprint_of(pub_read), fingerprint);
    ASSERT_TRUE(done(encode_user_key_file(user, &pass, text)));
    ibs_user_key *read = nullptr;
    ASSERT_EQ(ibs_user_key_read(text.data(), text.size(), passphrase_bytes, passphrase.size(),
                                &read, &error),
              IBS_OK)
        << error.reason;
    const UserKeyPtr owned(read);
    EXPECT_EQ(written_user_key(owned.get(), nullptr), user_clear);

    // The kind of an encrypted file does not tell whether an authority or a user key is inside, so
    // both encrypted files are expected to give the same value.
    const std::pair<const File *, ibs_kind> kinds[] = {
        {&authority_clear, IBS_KIND_AUTHORITY},
        {&authority_secret, IBS_KIND_ENCRYPTED},
        {&pub, IBS_KIND_PUBLIC},
        {&user_clear, IBS_KIND_USER_KEY},
        {&user_secret, IBS_KIND_ENCRYPTED},
    };
    for (const auto &[file, kind] : kinds) {
        EXPECT_EQ(ibs_file_kind(file->data(), file->size()), kind);
        // Starts as unknown, so the expected kind can only have come from the call.
        ibs_kind checked = IBS_KIND_UNKNOWN;
        EXPECT_EQ(ibs_file_check(file->data(), file->size(), &checked, nullptr), IBS_OK);
        EXPECT_EQ(checked, kind);
    }
    const File signature = known_file("fox.txt.sig");
    EXPECT_EQ(ibs_file_kind(signature.data(), signature.size()), IBS_KIND_SIGNATURE);
    const File message = known_file("fox.txt");
    EXPECT_EQ(ibs_file_kind(message.data(), message.size()), IBS_KIND_UNKNOWN);
    // Here the start is a wrong but definite kind: a refused file must reset it to unknown, not
    // leave the caller's old value.
    ibs_kind checked = IBS_KIND_SIGNATURE;
    error = unterminated_error();
    EXPECT_EQ(ibs_file_check(message.data(), message.size(), &checked, &error), IBS_MALFORMED);
    EXPECT_EQ(checked, IBS_KIND_UNKNOWN);
    EXPECT_TRUE(is_reason(error));
}

// An encrypted secret file: no passphrase, the wrong one, the right one; and a passphrase
// given for a file in the clear is not used.
struct Encrypted {
    const char *name;
    const char *passphrase;
    ibs_status expected;
    bool authority;  // else a user key
};

void PrintTo(const Encrypted &row, std::ostream *os)
{
    *os << row.name;
}

// The wrong passphrases are near misses, one with an added character and one differing only in the
// case of its first letter. A missing passphrase has a status of its own, so a caller can tell
// when to ask for one and when to ask again.
const Encrypted encrypted[] = {
    {"authority_without_passphrase", nullptr, IBS_PASSPHRASE_NEEDED, true},
    {"authority_with_the_wrong_passphrase", "correct horse!", IBS_WRONG_PASSPHRASE, true},
    {"authority_with_its_passphrase", "correct horse", IBS_OK, true},
    {"user_key_without_passphrase", nullptr, IBS_PASSPHRASE_NEEDED, false},
    {"user_key_with_the_wrong_passphrase", "Correct horse", IBS_WRONG_PASSPHRASE, false},
    {"user_key_with_its_passphrase", "correct horse", IBS_OK, false},
};

// The vectors' authority as the library's CLI encrypts it, and the user key as this library
// does.
const File &encrypted_file(bool authority)
{
    static const File authority_file = file_of(known::read("../keys/authority-openssl.key"));
    static const File user_file = [] {
        const std::string passphrase = "correct horse";
        return written_user_key(known_keys().user.get(), &passphrase);
    }();
    return authority ? authority_file : user_file;
}

class EncryptedFiles : public testing::TestWithParam<Encrypted> {};

// Reads the encrypted file with the row's passphrase and checks the status, whether a key came
// back, and, when one did, that it is the known key.
TEST_P(EncryptedFiles, AskForTheirPassphrase)
{
    const Encrypted &row = GetParam();
    const File &file = encrypted_file(row.authority);
    const std::string passphrase = row.passphrase == nullptr ? "" : row.passphrase;
    // The string above cannot express a missing passphrase, so the row's null is carried by this
    // pointer, with a length of 0.
    const auto *bytes = row.passphrase == nullptr
                            ? nullptr
                            : reinterpret_cast<const std::uint8_t *>(passphrase.data());
    ibs_error error = unterminated_error();
    // No row expects this starting value, so it cannot pass for a result of the call.
    ibs_status status = IBS_FAILURE;
    bool made = false;
    if (row.authority) {
        ibs_authority *read = nullptr;
        status =
            ibs_authority_read(file.data(), file.size(), bytes, passphrase.size(), &read, &error);
        // On a refusal the pointer is null and the owner holds nothing. On success the key is
        // released at the end of this block, so the comparison with the known file has to happen
        // inside it.
        const AuthorityPtr owned(read);
        made = read != nullptr;
        if (made) {
            EXPECT_EQ(written_authority(read, nullptr), known_file("authority.key"));
        }
    } else {
        ibs_user_key *read = nullptr;
        status =
            ibs_user_key_read(file.data(), file.size(), bytes, passphrase.size(), &read, &error);
        const UserKeyPtr owned(read);
        made = read != nullptr;
        if (made) {
            EXPECT_EQ(written_user_key(read, nullptr), known_file("user.key"));
        }
    }
    EXPECT_EQ(status, row.expected);
    // A key must come back exactly when the status is IBS_OK, so neither a refusal with a key nor
    // a success without one passes.
    EXPECT_EQ(made, row.expected == IBS_OK);
    if (row.expected != IBS_OK) {
        EXPECT_TRUE(is_reason(error));
    }
}

INSTANTIATE_TEST_SUITE_P(Passphrases, EncryptedFiles, testing::ValuesIn(encrypted), RowName());

// The known user key is stored in the clear. Reading it with a passphrase must succeed, not fail
// as a wrong passphrase would on an encrypted file.
TEST(ClearFiles, LeaveAGivenPassphraseUnused)
{
    const std::string passphrase = "unused";
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(passphrase.data());
    const File file = known_file("user.key");
    ibs_user_key *read = nullptr;
    ibs_error error{};
    ASSERT_EQ(ibs_user_key_read(file.data(), file.size(), bytes, passphrase.size(), &read, &error),
              IBS_OK)
        << error.reason;
    // No owning pointer holds this key, so it is freed by hand.
    ibs_user_key_free(read);
}

}  // namespace
