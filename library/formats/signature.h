#ifndef IBS_FORMATS_SIGNATURE_H
#define IBS_FORMATS_SIGNATURE_H

// The signature file: IBS SIGNATURE, the DER of
//   IbsSignature ::= SEQUENCE { version INTEGER (1), authority OCTET STRING (SIZE (32)),
//       identity UTF8String, namespace UTF8String, t OCTET STRING (SIZE (384)),
//       s OCTET STRING (SIZE (384)) }

#include "core/bytes.h"
#include "library/profile/profile.h"

#include <string>

// Fails with IBS_FAILURE.
Status encode_signature_file(const Signature &signature, Bytes &text);

// Strict as the other decoders: PEM, DER that re-encodes to itself, version 1, the field
// lengths, an identity and a namespace that keep their rules. The range of t and s is the
// verifier's to check (a bad signature, not a malformed file). Refused: IBS_MALFORMED.
Status decode_signature_file(const Bytes &text, Signature &signature);

#endif
