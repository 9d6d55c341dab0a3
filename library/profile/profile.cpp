/*
 * Decides what ibs accepts as an authority key, an identity or a namespace, and words the reason
 * for a refusal. A key is recognised by comparing its bytes with the constants below, not by
 * parsing: read_authority_spki takes n and e from fixed offsets, and the library's parser runs
 * only to explain a mismatch. A key already held by the library is encoded first and then takes
 * the same path, so both entries share one set of checks. The text checks stop at the first broken
 * rule, and identity_difference relies on both its texts having passed.
 */
#include "library/profile/profile.h"

#include "core/text.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>

const std::array<unsigned char, 33> public_exponent = {
    0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0,
    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x29,
};

const std::array<unsigned char, 33> spki_prefix = {
    0x30, 0x82, 0x01, 0xc0, 0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48,
    0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00, 0x03, 0x82, 0x01,
    0xad, 0x00, 0x30, 0x82, 0x01, 0xa8, 0x02, 0x82, 0x01, 0x81, 0x00,
};
// With n and e the pieces fill the encoding exactly: 33 + 384 + 2 + 33 = 452 bytes, which is
// spki_bytes.
const std::array<unsigned char, 2> spki_exponent_header = {0x02, 0x21};

namespace {

// Why der, which is not the profile's exact SubjectPublicKeyInfo, is refused: the library
// reads it to say what it is instead.
std::string other_key(const unsigned char *der, std::size_t count)
{
    // d2i_PUBKEY moves the pointer it is given past what it read, so a copy is passed; comparing
    // it with der + count then shows trailing bytes.
    const unsigned char *at = der;
    const PkeyPtr pkey(d2i_PUBKEY(nullptr, &at, static_cast<long>(count)));
    BIGNUM *read_e = nullptr;
    if (pkey == nullptr)
        return "not a public key (SubjectPublicKeyInfo)";
    if (at != der + count)
        return "bytes left after its public key";
    if (EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_RSA)
        return "not an RSA key";
    if (EVP_PKEY_get_bits(pkey.get()) != modulus_bits)
        return "its modulus has " + std::to_string(EVP_PKEY_get_bits(pkey.get()))
               + " bits, not 3072";
    // Given a null read_e, the call allocates the number, which e then owns. If the call fails e
    // stays null, so got_e must be tested before BN_cmp.
    const int got_e = EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_E, &read_e);
    const BignumPtr e(read_e);
    const BignumPtr profile_e(
        BN_bin2bn(public_exponent.data(), static_cast<int>(public_exponent.size()), nullptr));
    if (got_e == 1 && profile_e != nullptr && BN_cmp(e.get(), profile_e.get()) != 0)
        return "its public exponent is not 2^256 + 297";
    // Also reached when the exponent could not be compared, so a failed library call never blames
    // the exponent.
    return "not encoded as this profile writes it";
}

}  // namespace

Status read_authority_spki(const unsigned char *der, std::size_t count, AuthorityPublicKey &key)
{
    // The positions of n and e are only known once the length is right.
    const bool shaped = count == spki_bytes
                        && std::equal(spki_prefix.begin(), spki_prefix.end(), der)
                        && std::equal(spki_exponent_header.begin(), spki_exponent_header.end(),
                                      der + spki_prefix.size() + modulus_bytes);
    // A 3072-bit key with e = 65537 encodes to fewer than 452 bytes, so it stops here and
    // other_key names its exponent.
    if (!shaped)
        return {IBS_MALFORMED, "not an authority key of this profile: " + other_key(der, count)};
    const unsigned char *n_bytes = der + spki_prefix.size();
    // n fills offsets 33 to 416 and e offsets 419 to 451, the last byte.
    const unsigned char *e_bytes = n_bytes + modulus_bytes + spki_exponent_header.size();
    // The prefix ends in the INTEGER's sign byte, so n's own first byte must have its top
    // bit set for n to have exactly 3072 bits.
    if ((n_bytes[0] & 0x80) == 0)
        return {IBS_MALFORMED,
                "not an authority key of this profile: its modulus has fewer than 3072 bits"};
    if (!std::equal(public_exponent.begin(), public_exponent.end(), e_bytes))
        return {IBS_MALFORMED,
                "not an authority key of this profile: its public exponent is not 2^256 + 297"};

    BignumPtr n(BN_bin2bn(n_bytes, static_cast<int>(modulus_bytes), nullptr));
    BignumPtr e(BN_bin2bn(e_bytes, static_cast<int>(public_exponent.size()), nullptr));
    MontCtxPtr mont(BN_MONT_CTX_new());
    const BnCtxPtr ctx(BN_CTX_new());
    Fingerprint fingerprint{};
    unsigned int length = 0;
    if (n == nullptr || e == nullptr || mont == nullptr || ctx == nullptr
        || BN_MONT_CTX_set(mont.get(), n.get(), ctx.get()) != 1
        || EVP_Digest(der, count, fingerprint.data(), &length, EVP_sha256(), nullptr) != 1
        || length != fingerprint.size())
        return {IBS_MALFORMED, "cannot read the authority key (out of memory?)"};
    // Every refusal has returned by now, so a refused key leaves the caller's object as it was.
    key.n = std::move(n);
    key.e = std::move(e);
    key.mont = std::move(mont);
    // A copy, so der may be freed as soon as this returns; authority_public_from_pkey depends on
    // that.
    key.spki.assign(der, der + count);
    key.fingerprint = fingerprint;
    return {};
}

Status authority_public_from_pkey(const EVP_PKEY *pkey, AuthorityPublicKey &key)
{
    // RSA-PSS keys are another type, and their SPKI another algorithm, so this also refuses
    // them.
    if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA)
        return {IBS_MALFORMED, "not an authority key of this profile: not an RSA key"};
    // A null der makes i2d_PUBKEY allocate the buffer, which owned then releases on every way out.
    unsigned char *der = nullptr;
    const int length = i2d_PUBKEY(pkey, &der);
    if (length <= 0)
        return {IBS_MALFORMED, "cannot encode the authority's public key"};
    const Owned<unsigned char, free_openssl> owned(der);
    return read_authority_spki(der, static_cast<std::size_t>(length), key);
}

namespace {

// White space, which may stand inside an identity but not at either end: ' dave ' would
// look like a second dave.
bool white_space(std::uint32_t code)
{
    // Tabs and line breaks are absent because check_identity refuses control characters before it
    // asks this.
    return code == 0x20 || code == 0xa0 || code == 0x1680 || (code >= 0x2000 && code <= 0x200a)
           || code == 0x202f || code == 0x205f || code == 0x3000;
}

}  // namespace

Status check_identity(std::string_view id)
{
    if (id.empty() || id.size() > max_identity_bytes)
        return {IBS_INVALID_ARGUMENT, "identity: not 1 to 1024 bytes long"};
    // A decoded length of 0 must return before the step at the end, or the loop would stay on the
    // same byte forever.
    for (std::size_t at = 0; at < id.size();) {
        const Decoded c = decode_utf8(id, at);
        if (c.length == 0)
            return {IBS_INVALID_ARGUMENT, "identity: not valid UTF-8"};
        if (forges_or_hides(c.code))
            return {IBS_INVALID_ARGUMENT,
                    "identity: holds a control, invisible or bidirectional character"};
        // The end is found by bytes: "dave" followed by the three-byte U+3000 has size 7, and 4 +
        // 3 = 7 refuses it.
        if (white_space(c.code) && (at == 0 || at + c.length == id.size()))
            return {IBS_INVALID_ARGUMENT, "identity: begins or ends with white space"};
        at += c.length;
    }
    return {};
}

Status check_namespace(std::string_view ns)
{
    if (ns.empty() || ns.size() > max_namespace_bytes)
        return {IBS_INVALID_ARGUMENT, "namespace: not 1 to 64 bytes long"};
    // Bytes from 0x80 up fail whether char is signed (negative, below 0x21) or unsigned (above
    // 0x7e). Space, 0x20, fails too.
    if (!std::all_of(ns.begin(), ns.end(), [](char c) { return c >= 0x21 && c <= 0x7e; }))
        return {IBS_INVALID_ARGUMENT, "namespace: holds a character other than graphic ASCII"};
    return {};
}

namespace {

// "U+00EB": a code point as the Unicode standard writes it.
std::string code_point(std::uint32_t code)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    // Takes the lowest digit first and puts each in front, padding to four: 0xEB gives B, E, 0, 0,
    // so "00EB". Larger codes keep all their digits.
    for (; code != 0 || hex.size() < 4; code >>= 4U)
        hex.insert(hex.begin(), digits[code & 0x0fU]);
    return "U+" + hex;
}

}  // namespace

std::string identity_difference(std::string_view found, std::string_view expected)
{
    // Both are valid UTF-8 (each was checked): the first character that differs, counted
    // from 1, is told by its code points, since two that differ may look alike.
    std::size_t at = 0;
    std::size_t character = 1;
    // One offset serves both texts, since equal characters in valid UTF-8 have equal lengths.
    // "zoe" against "zoë" agrees up to offset 2 and differs at character 3.
    while (at < found.size() && at < expected.size()) {
        const Decoded here = decode_utf8(found, at);
        const Decoded wanted = decode_utf8(expected, at);
        if (here.length == 0 || wanted.length == 0 || here.code != wanted.code)
            return "character " + std::to_string(character) + " is " + code_point(here.code)
                   + " in the signature, " + code_point(wanted.code) + " expected";
        at += here.length;
        ++character;
    }
    // One text is now a prefix of the other, or they are equal. Found "dave2" against "dave"
    // reports character 5, U+0032.
    if (at < found.size())
        return "character " + std::to_string(character) + " is "
               + code_point(decode_utf8(found, at).code)
               + " in the signature, past the end of the one expected";
    if (at < expected.size())
        return "character " + std::to_string(character) + " is "
               + code_point(decode_utf8(expected, at).code)
               + " expected, past the end of the signature's";
    return "they are the same";
}
