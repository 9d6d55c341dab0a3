#ifndef IBS_CORE_STREAM_GENERATOR_H
#define IBS_CORE_STREAM_GENERATOR_H

// The parts of a libcrypto random generator (EVP_RAND, in a provider of the program's own)
// that is no generator at all: splitmix64 over a counter, fixed by where the counter starts.
// For runs that must repeat (ibs explain --seed, the tests' allocation sweep), never for
// keys. Each provider adds what its generator is for.

#include <openssl/core.h>
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdint>
#include <cstring>

namespace stream_generator {

struct Stream {
    std::uint64_t counter = 0;
    int state = EVP_RAND_STATE_UNINITIALISED;
};

inline std::uint64_t mix(std::uint64_t z)
{
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9U;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBU;
    return z ^ (z >> 31U);
}

inline void fill(Stream *stream, unsigned char *out, std::size_t len)
{
    while (len > 0) {
        const std::uint64_t word = mix(stream->counter += 0x9E3779B97F4A7C15U);
        const std::size_t n = len < sizeof word ? len : sizeof word;
        std::memcpy(out, &word, n);
        out += n;
        len -= n;
    }
}

inline int instantiate(void *ctx, unsigned int /*strength*/, int /*prediction_resistance*/,
                       const unsigned char * /*pstr*/, std::size_t /*pstr_len*/,
                       const OSSL_PARAM * /*params*/)
{
    static_cast<Stream *>(ctx)->state = EVP_RAND_STATE_READY;
    return 1;
}

inline int uninstantiate(void *ctx)
{
    static_cast<Stream *>(ctx)->state = EVP_RAND_STATE_UNINITIALISED;
    return 1;
}

inline int generate(void *ctx, unsigned char *out, std::size_t outlen, unsigned int /*strength*/,
                    int /*prediction_resistance*/, const unsigned char * /*adin*/,
                    std::size_t /*adin_len*/)
{
    fill(static_cast<Stream *>(ctx), out, outlen);
    return 1;
}

// The processes that use it have one thread: nothing to lock.
inline int enable_locking(void * /*ctx*/)
{
    return 1;
}

inline int lock(void * /*ctx*/)
{
    return 1;
}

inline void unlock(void * /*ctx*/) {}

// What the library asks of a generator: its state, the strength it claims and the most it
// gives at once.
inline int get_params(void *ctx, OSSL_PARAM params[], unsigned int strength,
                      std::size_t max_request)
{
    OSSL_PARAM *p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STATE);
    if (p != nullptr && OSSL_PARAM_set_int(p, static_cast<Stream *>(ctx)->state) == 0)
        return 0;
    p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STRENGTH);
    if (p != nullptr && OSSL_PARAM_set_uint(p, strength) == 0)
        return 0;
    p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_MAX_REQUEST);
    if (p != nullptr && OSSL_PARAM_set_size_t(p, max_request) == 0)
        return 0;
    return 1;
}

inline const OSSL_PARAM *gettable_ctx_params(void * /*ctx*/, void * /*provctx*/)
{
    static const OSSL_PARAM gettable[] = {
        OSSL_PARAM_int(OSSL_RAND_PARAM_STATE, nullptr),
        OSSL_PARAM_uint(OSSL_RAND_PARAM_STRENGTH, nullptr),
        OSSL_PARAM_size_t(OSSL_RAND_PARAM_MAX_REQUEST, nullptr),
        OSSL_PARAM_END,
    };
    return gettable;
}

// One entry of a dispatch table.
template <typename Fn> OSSL_DISPATCH entry(int id, Fn *fn)
{
    return {id, reinterpret_cast<void (*)()>(fn)};
}

}  // namespace stream_generator

#endif
