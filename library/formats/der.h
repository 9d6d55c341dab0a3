#ifndef IBS_FORMATS_DER_H
#define IBS_FORMATS_DER_H

// DER through the library's encoders and decoders, read so that only one encoding of a
// value is ever accepted: the decoder must take every byte, and what it read must encode
// back to the same bytes (the library's decoders also take some BER).

#include "core/bytes.h"
#include "core/owned.h"
#include "library/failure.h"

#include <algorithm>
#include <string>

// The DER of object, written straight into der (which clears what it held on release).
template <auto I2d, class T> bool encode_der(const T *object, Bytes &der)
{
    const int length = I2d(object, nullptr);
    if (length <= 0)
        return false;
    der.resize(static_cast<std::size_t>(length));
    unsigned char *at = der.data();
    return I2d(object, &at) == length;
}

// Decodes der as one value of its type, as described above, or refuses it (IBS_MALFORMED);
// what names the type in the reason.
template <auto D2i, auto I2d, class T, auto Free>
Status decode_der(const unsigned char *der, std::size_t count, Owned<T, Free> &object,
                  const char *what)
{
    const unsigned char *at = der;
    Owned<T, Free> read(D2i(nullptr, &at, static_cast<long>(count)));
    Bytes again;
    if (read == nullptr)
        return {IBS_MALFORMED, std::string("DER: not ") + what};
    if (at != der + count)
        return {IBS_MALFORMED, std::string("DER: bytes left after ") + what};
    if (!encode_der<I2d>(read.get(), again) || again.size() != count
        || !std::equal(again.begin(), again.end(), der))
        return {IBS_MALFORMED,
                std::string("DER: ") + what + " that does not re-encode to the same bytes"};
    object = std::move(read);
    return {};
}

#endif
