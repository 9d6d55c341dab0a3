#include "library/formats/asn1.h"

#include <openssl/asn1t.h>

namespace {

// The library frees a structure through here on every path, a failed decoding included,
// so g never goes back to the heap uncleared.
int clear_user_key(int operation, ASN1_VALUE **value, const ASN1_ITEM * /*item*/,
                   void * /*argument*/)
{
    if (operation == ASN1_OP_FREE_PRE) {
        const auto *key = reinterpret_cast<IbsUserKey *>(*value);
        if (key->key != nullptr)
            OPENSSL_cleanse(key->key->data, static_cast<std::size_t>(key->key->length));
    }
    return 1;
}

}  // namespace

// The library's template macros expand to its own idioms (C casts, static tables), which
// neither the formatter nor the checkers know.
// clang-format off
// NOLINTBEGIN
ASN1_SEQUENCE_cb(IbsUserKey, clear_user_key) = {
    ASN1_SIMPLE(IbsUserKey, version, ASN1_INTEGER),
    ASN1_SIMPLE(IbsUserKey, authority, ASN1_ANY),
    ASN1_SIMPLE(IbsUserKey, identity, ASN1_UTF8STRING),
    ASN1_SIMPLE(IbsUserKey, key, ASN1_OCTET_STRING),
// cppcheck-suppress unknownMacro
} ASN1_SEQUENCE_END_cb(IbsUserKey, IbsUserKey)
IMPLEMENT_ASN1_FUNCTIONS(IbsUserKey)

ASN1_SEQUENCE(IbsSignature) = {
    ASN1_SIMPLE(IbsSignature, version, ASN1_INTEGER),
    ASN1_SIMPLE(IbsSignature, authority, ASN1_OCTET_STRING),
    ASN1_SIMPLE(IbsSignature, identity, ASN1_UTF8STRING),
    ASN1_SIMPLE(IbsSignature, ns, ASN1_UTF8STRING),
    ASN1_SIMPLE(IbsSignature, t, ASN1_OCTET_STRING),
    ASN1_SIMPLE(IbsSignature, s, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(IbsSignature)
IMPLEMENT_ASN1_FUNCTIONS(IbsSignature)
// NOLINTEND
    // clang-format on
