#ifndef IBS_CORE_BYTES_H
#define IBS_CORE_BYTES_H

// The byte strings of ibs. Any of them may hold a secret (a key file's text, a passphrase,
// a decrypted key), so every one is wiped before its memory goes back to the heap, also
// when a vector grows and moves.

#include <openssl/crypto.h>

#include <cstddef>
#include <new>
#include <vector>

template <class T> struct ClearingAllocator {
    using value_type = T;

    ClearingAllocator() = default;
    template <class U> explicit ClearingAllocator(const ClearingAllocator<U> & /*other*/) {}

    T *allocate(std::size_t count) { return static_cast<T *>(::operator new(count * sizeof(T))); }
    void deallocate(T *block, std::size_t count)
    {
        OPENSSL_cleanse(block, count * sizeof(T));
        ::operator delete(block);
    }

    template <class U> bool operator==(const ClearingAllocator<U> & /*other*/) const
    {
        return true;
    }
    template <class U> bool operator!=(const ClearingAllocator<U> & /*other*/) const
    {
        return false;
    }
};

using Bytes = std::vector<unsigned char, ClearingAllocator<unsigned char>>;

#endif
