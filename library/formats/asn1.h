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

// What the library's templates define for each (IMPLEMENT_ASN1_FUNCTIONS), with its
// parameter names.
IbsUserKey *IbsUserKey_new();
void IbsUserKey_free(IbsUserKey *a);
IbsUserKey *d2i_IbsUserKey(IbsUserKey **a, const unsigned char **in, long len);
int i2d_IbsUserKey(const IbsUserKey *a, unsigned char **out);
const ASN1_ITEM *IbsUserKey_it();

IbsSignature *IbsSignature_new();
void IbsSignature_free(IbsSignature *a);
IbsSignature *d2i_IbsSignature(IbsSignature **a, const unsigned char **in, long len);
int i2d_IbsSignature(const IbsSignature *a, unsigned char **out);
const ASN1_ITEM *IbsSignature_it();

using IbsUserKeyPtr = Owned<IbsUserKey, IbsUserKey_free>;
using IbsSignaturePtr = Owned<IbsSignature, IbsSignature_free>;

#endif
