#ifndef IBS_FORMATS_ASN1_H
#define IBS_FORMATS_ASN1_H

// The two structures of the profile's own, as the library's ASN.1 templates:
//
//   IbsUserKey ::= SEQUENCE { version INTEGER (1), authority SubjectPublicKeyInfo,
//       identity UTF8String, key OCTET STRING (SIZE (384)) }
//   IbsSignature ::= SEQUENCE { version INTEGER (1), authority OCTET STRING (SIZE (32)),
//       identity UTF8String, namespace UTF8String, t OCTET STRING (SIZE (384)),
//       s OCTET STRING (SIZE (384)) }
//
// The templates read the DER's shape only; the sizes, the version and the authority's
// exact bytes are the readers' to check.

#include "core/owned.h"

#include <openssl/asn1.h>

struct IbsUserKey {
    ASN1_INTEGER *version;
    ASN1_TYPE *authority;  // kept as its DER: it must be the authority's exact 452 bytes
    ASN1_UTF8STRING *identity;
    ASN1_OCTET_STRING *key;  // g: cleared whenever the structure is freed
};

struct IbsSignature {
    ASN1_INTEGER *version;
    ASN1_OCTET_STRING *authority;
    ASN1_UTF8STRING *identity;
    ASN1_UTF8STRING *ns;
    ASN1_OCTET_STRING *t;
    ASN1_OCTET_STRING *s;
};

DECLARE_ASN1_FUNCTIONS(IbsUserKey)
DECLARE_ASN1_FUNCTIONS(IbsSignature)

using IbsUserKeyPtr = Owned<IbsUserKey, IbsUserKey_free>;
using IbsSignaturePtr = Owned<IbsSignature, IbsSignature_free>;

#endif
