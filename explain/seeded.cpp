/*
 * Makes libcrypto's random numbers repeat for a given seed by registering a provider built into
 * the program and naming its generator as the library's default. use_seeded_generator loads the
 * provider and stores the seed in its Seeding context; stream_new later derives each generator's
 * starting counter from that context. From then on the library reaches the stream functions only
 * through the dispatch tables. The seed has to be stored before the library makes its first
 * generator, as a counter is set once, at creation.
 */
#include "explain/seeded.h"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>
#include <new>

namespace {

constexpr const char *provider_name = "ibs-seeded";
constexpr const char *generator_name = "IBS-SEEDED";

// The provider's context: the seed, and how many generators it has made, so that each of
// the library's (primary, public and private) draws a stream of its own.
struct Seeding {
    std::uint64_t seed = 0;
    std::uint64_t made = 0;
};

// One generator: splitmix64, fixed by its counter alone.
struct Stream {
    std::uint64_t counter = 0;
    int state = EVP_RAND_STATE_UNINITIALISED;
};

// Each step (xor with a right shift, product with an odd constant) can be undone modulo 2^64, so
// different inputs always give different outputs.
std::uint64_t mix(std::uint64_t z)
{
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9U;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBU;
    return z ^ (z >> 31U);
}

// A request takes whole 8-byte words and drops what is left of the last: 10 bytes use two words
// and discard 6 bytes. Two requests of 5 bytes therefore differ from one of 10, and a run repeats
// only if its request sizes do too.
void fill(Stream *stream, unsigned char *out, std::size_t len)
{
    while (len > 0) {
        // The step is odd, so the counter passes through all 2^64 values before one comes back.
        const std::uint64_t word = mix(stream->counter += 0x9E3779B97F4A7C15U);
        const std::size_t n = len < sizeof word ? len : sizeof word;
        std::memcpy(out, &word, n);
        out += n;
        len -= n;
    }
}

void *stream_new(void *provctx, void * /*parent*/, const OSSL_DISPATCH * /*parent_calls*/)
{
    auto *seeding = static_cast<Seeding *>(provctx);
    auto *stream = new (std::nothrow) Stream;
    // With seed s the first generator starts at mix(s ^ mix(1)) and the second at mix(s ^ mix(2)).
    // The numbering follows the order of creation, so that order has to repeat as well.
    if (stream != nullptr)
        stream->counter = mix(seeding->seed ^ mix(++seeding->made));
    return stream;
}

void stream_free(void *ctx)
{
    delete static_cast<Stream *>(ctx);
}

// Only the state changes; the counter stays as stream_new set it, so a generator instantiated
// again goes on with its stream instead of restarting it.
int stream_instantiate(void *ctx, unsigned int /*strength*/, int /*prediction_resistance*/,
                       const unsigned char * /*pstr*/, std::size_t /*pstr_len*/,
                       const OSSL_PARAM * /*params*/)
{
    static_cast<Stream *>(ctx)->state = EVP_RAND_STATE_READY;
    return 1;
}

int stream_uninstantiate(void *ctx)
{
    static_cast<Stream *>(ctx)->state = EVP_RAND_STATE_UNINITIALISED;
    return 1;
}

int stream_generate(void *ctx, unsigned char *out, std::size_t outlen, unsigned int /*strength*/,
                    int /*prediction_resistance*/, const unsigned char * /*adin*/,
                    std::size_t /*adin_len*/)
{
    fill(static_cast<Stream *>(ctx), out, outlen);
    return 1;
}

// The process has one thread: nothing to lock.
int stream_enable_locking(void * /*ctx*/)
{
    return 1;
}

int stream_lock(void * /*ctx*/)
{
    return 1;
}

void stream_unlock(void * /*ctx*/) {}

// The library asks for any subset of these, so a parameter that is absent is skipped; only one
// that cannot be stored makes the call fail.
int stream_get_ctx_params(void *ctx, OSSL_PARAM params[])
{
    OSSL_PARAM *p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STATE);
    if (p != nullptr && OSSL_PARAM_set_int(p, static_cast<Stream *>(ctx)->state) == 0)
        return 0;
    p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STRENGTH);
    if (p != nullptr && OSSL_PARAM_set_uint(p, 256) == 0)
        return 0;
    p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_MAX_REQUEST);
    // 65536 bytes are exactly 8192 words, so a longer draw split at this limit loses no part of a
    // word.
    if (p != nullptr && OSSL_PARAM_set_size_t(p, std::size_t{1} << 16U) == 0)
        return 0;
    return 1;
}

const OSSL_PARAM *stream_gettable_ctx_params(void * /*ctx*/, void * /*provctx*/)
{
    static const OSSL_PARAM gettable[] = {
        OSSL_PARAM_int(OSSL_RAND_PARAM_STATE, nullptr),
        OSSL_PARAM_uint(OSSL_RAND_PARAM_STRENGTH, nullptr),
        OSSL_PARAM_size_t(OSSL_RAND_PARAM_MAX_REQUEST, nullptr),
        OSSL_PARAM_END,
    };
    return gettable;
}

// The cast drops the function's type and the library restores it from id, so the compiler cannot
// notice a function paired with the wrong id.
template <typename Fn> OSSL_DISPATCH entry(int id, Fn *fn)
{
    return {id, reinterpret_cast<void (*)()>(fn)};
}

// The library reads the table up to the entry with id 0, which has to stay last.
const OSSL_DISPATCH stream_functions[] = {
    entry(OSSL_FUNC_RAND_NEWCTX, stream_new),
    entry(OSSL_FUNC_RAND_FREECTX, stream_free),
    entry(OSSL_FUNC_RAND_INSTANTIATE, stream_instantiate),
    entry(OSSL_FUNC_RAND_UNINSTANTIATE, stream_uninstantiate),
    entry(OSSL_FUNC_RAND_GENERATE, stream_generate),
    entry(OSSL_FUNC_RAND_ENABLE_LOCKING, stream_enable_locking),
    entry(OSSL_FUNC_RAND_LOCK, stream_lock),
    entry(OSSL_FUNC_RAND_UNLOCK, stream_unlock),
    entry(OSSL_FUNC_RAND_GET_CTX_PARAMS, stream_get_ctx_params),
    entry(OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS, stream_gettable_ctx_params),
    {0, nullptr},
};

const OSSL_ALGORITHM algorithms[] = {
    {generator_name, "provider=ibs-seeded", stream_functions, "A seeded stream, not random"},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM *query(void * /*provctx*/, int operation_id, int *no_cache)
{
    *no_cache = 0;
    // For any other operation the answer is none, which leaves ciphers, digests and the rest to
    // the default provider.
    return operation_id == OSSL_OP_RAND ? algorithms : nullptr;
}

void teardown(void *provctx)
{
    delete static_cast<Seeding *>(provctx);
}

const OSSL_DISPATCH provider_functions[] = {
    entry(OSSL_FUNC_PROVIDER_QUERY_OPERATION, query),
    entry(OSSL_FUNC_PROVIDER_TEARDOWN, teardown),
    {0, nullptr},
};

// Runs while the provider is being loaded, before the seed is known, so the context starts with
// seed 0 and use_seeded_generator fills it in.
int provider_init(const OSSL_CORE_HANDLE * /*handle*/, const OSSL_DISPATCH * /*in*/,
                  const OSSL_DISPATCH **out, void **provctx)
{
    *provctx = new (std::nothrow) Seeding;
    *out = provider_functions;
    return *provctx != nullptr ? 1 : 0;
}

}  // namespace

bool use_seeded_generator(std::uint64_t seed, SeededGenerator &generator)
{
    if (OSSL_PROVIDER_add_builtin(nullptr, provider_name, provider_init) != 1)
        return false;
    generator.seeded.reset(OSSL_PROVIDER_load(nullptr, provider_name));
    // Loading a provider explicitly stops the library from loading its default one by itself, so
    // that one is loaded here too.
    generator.builtin.reset(OSSL_PROVIDER_load(nullptr, "default"));
    if (generator.seeded == nullptr || generator.builtin == nullptr)
        return false;
    // The seed reaches the provider through its context, which the library hands back.
    auto *seeding = static_cast<Seeding *>(OSSL_PROVIDER_get0_provider_ctx(generator.seeded.get()));
    if (seeding == nullptr)
        return false;
    seeding->seed = seed;
    // Only names the generator to use; the library creates it when random bytes are first wanted,
    // by which time the seed is in place.
    return RAND_set_DRBG_type(nullptr, generator_name, nullptr, nullptr, nullptr) == 1;
}
