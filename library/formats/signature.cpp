/*
 * Turns a Signature into the armoured text of a signature file and back. Encoding fills an ASN.1
 * structure, takes its DER and wraps that in PEM. Decoding goes the other way and tests each layer
 * before the next relies on it: the armour, the label, the DER, the version and field lengths,
 * then the rules of the two texts. A refusal at any layer returns at once, and the caller's output
 * is written only after the last one passes.
 */
#include "library/formats/signature.h"

#include "library/formats/asn1.h"
#include "library/formats/der.h"
#include "library/formats/pem.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace {

constexpr const char *signature_label = "IBS SIGNATURE";
constexpr long signature_version = 1;

// ASN1_STRING_set copies the bytes, so the field doesn't depend on data afterwards. The length
// goes in as an int, so count must fit one.
bool set_string(ASN1_STRING *field, const void *data, std::size_t count)
{
    return ASN1_STRING_set(field, data, static_cast<int>(count)) == 1;
}

// The length comes from the field and not from a terminator, so a zero byte inside the text stays
// in the string and reaches the checks on it.
std::string text_of(const ASN1_STRING *field)
{
    return {reinterpret_cast<const char *>(ASN1_STRING_get0_data(field)),
            static_cast<std::size_t>(ASN1_STRING_length(field))};
}

Bytes bytes_of(const ASN1_STRING *field)
{
    const unsigned char *data = ASN1_STRING_get0_data(field);
    return {data, data + ASN1_STRING_length(field)};
}

// Must pass before the fixed-size copy of the authority in decode_signature_file, which reads 32
// bytes whatever the field holds. The identity and the namespace vary in length and are left to
// their own checks there.
Status check_lengths(const IbsSignature &read)
{
    std::int64_t version = 0;
    // The conversion fails on an integer that does not fit 64 bits, so an enormous version is
    // refused like a 2 or a 0.
    if (ASN1_INTEGER_get_int64(&version, read.version) != 1 || version != signature_version)
        return {IBS_MALFORMED, "signature: not version 1"};
    if (ASN1_STRING_length(read.authority) != static_cast<int>(fingerprint_bytes))
        return {IBS_MALFORMED, "signature: its authority is not 32 bytes"};
    if (ASN1_STRING_length(read.t) != static_cast<int>(modulus_bytes))
        return {IBS_MALFORMED, "signature: its t is not 384 bytes"};
    if (ASN1_STRING_length(read.s) != static_cast<int>(modulus_bytes))
        return {IBS_MALFORMED, "signature: its s is not 384 bytes"};
    return {};
}

}  // namespace

Status encode_signature_file(const Signature &signature, Bytes &text)
{
    const IbsSignaturePtr der_form(IbsSignature_new());
    Bytes der;
    // The allocation is tested first because each later step dereferences der_form. The chain
    // stops at the first failure, and the smart pointer frees whatever was filled by then.
    if (der_form == nullptr || ASN1_INTEGER_set(der_form->version, signature_version) != 1
        || !set_string(der_form->authority, signature.authority.data(), signature.authority.size())
        || !set_string(der_form->identity, signature.identity.data(), signature.identity.size())
        || !set_string(der_form->ns, signature.ns.data(), signature.ns.size())
        || !set_string(der_form->t, signature.t.data(), signature.t.size())
        || !set_string(der_form->s, signature.s.data(), signature.s.size())
        || !encode_der<i2d_IbsSignature>(der_form.get(), der))
        return {IBS_FAILURE, "cannot encode the signature"};
    text = pem_encode(signature_label, der);
    return {};
}

Status decode_signature_file(const Bytes &text, Signature &signature)
{
    std::string label;
    Bytes der;
    IbsSignaturePtr read;
    // Bytes with no armour at all are not a signature gone wrong but another file: what is
    // wrong with them as PEM would only puzzle.
    static constexpr std::string_view begin = "-----BEGIN ";
    if (std::search(text.begin(), text.end(), begin.begin(), begin.end()) == text.end())
        return {IBS_MALFORMED, "this is not a signature file"};
    if (Status status = pem_decode(text, label, der); !status.ok())
        return status;
    if (label != signature_label)
        return {IBS_MALFORMED, other_label(label, signature_label)};
    if (Status status = decode_der<d2i_IbsSignature, i2d_IbsSignature>(der.data(), der.size(), read,
                                                                       "an IbsSignature");
        !status.ok())
        return status;
    if (Status status = check_lengths(*read); !status.ok())
        return status;
    Signature decoded;
    std::copy_n(ASN1_STRING_get0_data(read->authority), fingerprint_bytes,
                decoded.authority.begin());
    decoded.identity = text_of(read->identity);
    decoded.ns = text_of(read->ns);
    // The text came out of the file and not from the caller, so a broken rule is reported as
    // IBS_MALFORMED.
    if (Status status = told_as(IBS_MALFORMED, check_identity(decoded.identity)); !status.ok())
        return status;
    if (Status status = told_as(IBS_MALFORMED, check_namespace(decoded.ns)); !status.ok())
        return status;
    // Both stay 384 bytes long, leading zeros included, and are copied because read frees its
    // fields on return.
    decoded.t = bytes_of(read->t);
    decoded.s = bytes_of(read->s);
    signature = std::move(decoded);
    return {};
}
