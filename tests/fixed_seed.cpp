/*
 * Makes libcrypto's random generators repeatable by registering a built-in provider whose one
 * algorithm is a seed source. use_fixed_seed loads that provider beside the default one and names
 * the source as the one that seeds the generators. From then on the library reaches the source_
 * functions through the dispatch tables, and each seed byte comes from a counter in the source's
 * context, so the same order of requests gives the same bytes. It has to run before the generators
 * are first used, since the library refuses to change the seed source once one is instantiated.
 */
#include "fixed_seed.h"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstring>

namespace {

// A seed source: the generators' root, asked for seed material whenever they (re)seed,
// which they also do after a fork.
struct Source {
    // Each new context starts at 0 and so yields the same stream; nothing here sets it back, not
    // even uninstantiating.
    std::uint64_t counter = 0;
    int state = EVP_RAND_STATE_UNINITIALISED;
};

std::uint64_t next_word(Source *source)
{
    // splitmix64: well spread, and fixed by the counter alone.
    std::uint64_t z = (source->counter += 0x9E3779B97F4A7C15U);
    // Each shift-and-xor and each multiplication by an odd constant can be undone modulo 2^64, so
    // different counters give different words.
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9U;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBU;
    return z ^ (z >> 31U);
}

void fill(Source *source, unsigned char *out, std::size_t len)
{
    // A request for 20 bytes takes three words, as 8, 8 and 4 bytes, and drops the rest of the
    // third. Two requests of 4 bytes therefore differ from one of 8, and a length of 0 leaves the
    // counter alone.
    while (len > 0) {
        const std::uint64_t word = next_word(source);
        const std::size_t n = len < sizeof word ? len : sizeof word;
        std::memcpy(out, &word, n);
        out += n;
        len -= n;
    }
}

void *source_new(void * /*provctx*/, void * /*parent*/, const OSSL_DISPATCH * /*parent_calls*/)
{
    return new Source;
}

void source_free(void *ctx)
{
    delete static_cast<Source *>(ctx);
}

int source_instantiate(void *ctx, unsigned int /*strength*/, int /*prediction_resistance*/,
                       const unsigned char * /*pstr*/, std::size_t /*pstr_len*/,
                       const OSSL_PARAM * /*params*/)
{
    static_cast<Source *>(ctx)->state = EVP_RAND_STATE_READY;
    return 1;
}

int source_uninstantiate(void *ctx)
{
    static_cast<Source *>(ctx)->state = EVP_RAND_STATE_UNINITIALISED;
    return 1;
}

int source_generate(void *ctx, unsigned char *out, std::size_t outlen, unsigned int /*strength*/,
                    int /*prediction_resistance*/, const unsigned char * /*adin*/,
                    std::size_t /*adin_len*/)
{
    fill(static_cast<Source *>(ctx), out, outlen);
    return 1;
}

// Hands out seed in a buffer of the library's heap, as the operating system's source does,
// so that these allocations too are counted and can fail.
std::size_t source_get_seed(void *ctx, unsigned char **buffer, int /*entropy*/, std::size_t min_len,
                            std::size_t /*max_len*/, int /*prediction_resistance*/,
                            const unsigned char * /*adin*/, std::size_t /*adin_len*/)
{
    // The buffer has the least length asked for, and source_clear_seed gives it back with the
    // matching secure free.
    auto *seed = static_cast<unsigned char *>(OPENSSL_secure_malloc(min_len));
    // A length of 0 tells the caller that there is no seed. The counter has not moved yet, so a
    // failed allocation does not shift the later bytes.
    if (seed == nullptr)
        return 0;
    fill(static_cast<Source *>(ctx), seed, min_len);
    *buffer = seed;
    return min_len;
}

void source_clear_seed(void * /*ctx*/, unsigned char *buffer, std::size_t b_len)
{
    OPENSSL_secure_clear_free(buffer, b_len);
}

int source_enable_locking(void * /*ctx*/)
{
    return 1;
}

int source_lock(void * /*ctx*/)
{
    return 1;
}

void source_unlock(void * /*ctx*/) {}

int source_get_ctx_params(void *ctx, OSSL_PARAM params[])
{
    // A parameter that the caller did not ask for is not located, and is skipped rather than
    // treated as an error.
    OSSL_PARAM *p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STATE);
    if (p != nullptr && OSSL_PARAM_set_int(p, static_cast<Source *>(ctx)->state) == 0)
        return 0;
    p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STRENGTH);
    // The strength, in bits, must be no lower than what a generator seeded from this source needs,
    // or the generator refuses its parent.
    if (p != nullptr && OSSL_PARAM_set_uint(p, 1024) == 0)
        return 0;
    p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_MAX_REQUEST);
    // The library splits longer generate requests by this limit: 300 bytes arrive as 128, 128 and
    // 44.
    if (p != nullptr && OSSL_PARAM_set_size_t(p, 128) == 0)
        return 0;
    return 1;
}

const OSSL_PARAM *source_gettable_ctx_params(void * /*ctx*/, void * /*provctx*/)
{
    // Static, because the caller keeps reading the table after the return. The null data pointers
    // are right here, since the entries only describe names and types.
    static const OSSL_PARAM gettable[] = {
        OSSL_PARAM_int(OSSL_RAND_PARAM_STATE, nullptr),
        OSSL_PARAM_uint(OSSL_RAND_PARAM_STRENGTH, nullptr),
        OSSL_PARAM_size_t(OSSL_RAND_PARAM_MAX_REQUEST, nullptr),
        OSSL_PARAM_END,
    };
    return gettable;
}

// The cast drops the function's type, and the library casts back to the signature that belongs to
// id. The compiler cannot notice a mismatch, so a changed parameter list must be checked against
// that id by hand.
template <typename Fn> OSSL_DISPATCH entry(int id, Fn *fn)
{
    return {id, reinterpret_cast<void (*)()>(fn)};
}

const OSSL_DISPATCH source_functions[] = {
    entry(OSSL_FUNC_RAND_NEWCTX, source_new),
    entry(OSSL_FUNC_RAND_FREECTX, source_free),
    entry(OSSL_FUNC_RAND_INSTANTIATE, source_instantiate),
    entry(OSSL_FUNC_RAND_UNINSTANTIATE, source_uninstantiate),
    entry(OSSL_FUNC_RAND_GENERATE, source_generate),
    entry(OSSL_FUNC_RAND_GET_SEED, source_get_seed),
    entry(OSSL_FUNC_RAND_CLEAR_SEED, source_clear_seed),
    entry(OSSL_FUNC_RAND_ENABLE_LOCKING, source_enable_locking),
    entry(OSSL_FUNC_RAND_LOCK, source_lock),
    entry(OSSL_FUNC_RAND_UNLOCK, source_unlock),
    entry(OSSL_FUNC_RAND_GET_CTX_PARAMS, source_get_ctx_params),
    entry(OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS, source_gettable_ctx_params),
    {0, nullptr},
};

const OSSL_ALGORITHM algorithms[] = {
    {"FIXED-SEED", "provider=fixed-seed", source_functions, "A fixed seed, for tests"},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM *query(void * /*provctx*/, int operation_id, int *no_cache)
{
    *no_cache = 0;
    // For other operations the null answer sends the library on to the other providers, here the
    // default one.
    return operation_id == OSSL_OP_RAND ? algorithms : nullptr;
}

const OSSL_DISPATCH provider_functions[] = {
    entry(OSSL_FUNC_PROVIDER_QUERY_OPERATION, query),
    {0, nullptr},
};

int provider_init(const OSSL_CORE_HANDLE *handle, const OSSL_DISPATCH * /*in*/,
                  const OSSL_DISPATCH **out, void **provctx)
{
    *out = provider_functions;
    *provctx = const_cast<OSSL_CORE_HANDLE *>(handle);
    return 1;
}

// The providers loaded here, held until release_fixed_seed.
OSSL_PROVIDER *seed_provider = nullptr;
OSSL_PROVIDER *default_provider = nullptr;

}  // namespace

bool use_fixed_seed()
{
    // Loading a provider by hand turns off the automatic loading of the default one, which
    // the program needs.
    if (OSSL_PROVIDER_add_builtin(nullptr, "fixed-seed", provider_init) != 1)
        return false;
    // Both loads are tried before either is checked, so after a failure release_fixed_seed still
    // has the handle of the one that loaded.
    seed_provider = OSSL_PROVIDER_load(nullptr, "fixed-seed");
    default_provider = OSSL_PROVIDER_load(nullptr, "default");
    return seed_provider != nullptr && default_provider != nullptr
           && RAND_set_seed_source_type(nullptr, "FIXED-SEED", nullptr) == 1;
}

void release_fixed_seed()
{
    OSSL_PROVIDER_unload(default_provider);
    OSSL_PROVIDER_unload(seed_provider);
    // Cleared so that no stale handle outlives the unloading.
    default_provider = nullptr;
    seed_provider = nullptr;
}
