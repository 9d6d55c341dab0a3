#ifndef IBS_FORMATS_PEM_H
#define IBS_FORMATS_PEM_H

// The PEM armour of every file of ibs, written one way and read strictly.
//
// Written: "-----BEGIN LABEL-----", the DER in padded base64 (RFC 4648) in lines of 64
// characters (the last of 1 to 64), "-----END LABEL-----", each line ending in LF, nothing
// before or after. Read: the same, or with every line (END included) ending in CR LF.

#include "core/bytes.h"
#include "library/failure.h"

#include <string>

// The file's text for der under label.
Bytes pem_encode(const std::string &label, const Bytes &der);

// Reads text as one PEM block: sets label and der, or refuses it (IBS_MALFORMED) with a
// one-line reason. Refused: over 64 KiB, text outside the block, a second
// block, BEGIN and END labels that differ, lines of other lengths, mixed or missing line
// ends, characters outside the alphabet, base64 that does not re-encode to the same
// characters (bad padding, unused bits that are not zero), an empty body.
Status pem_decode(const Bytes &text, std::string &label, Bytes &der);

// The reason for a block whose label is not the expected one (the label escaped, as it
// comes from the file).
std::string other_label(const std::string &label, const char *expected);

#endif
