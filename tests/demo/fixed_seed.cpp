#include "tests/demo/fixed_seed.h"

#include "core/stream_generator.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

namespace {

using stream_generator::entry;
using stream_generator::fill;

// A seed source: the generators' root, asked for seed material whenever they (re)seed,
// which they also do after a fork. Its stream starts at 0.
using Source = stream_generator::Stream;

void *source_new(void * /*provctx*/, void * /*parent*/, const OSSL_DISPATCH * /*parent_calls*/)
{
    return new Source;
}

void source_free(void *ctx)
{
    delete static_cast<Source *>(ctx);
}

// Hands out seed in a buffer of the library's heap, as the operating system's source does,
// so that these allocations too are counted and can fail.
std::size_t source_get_seed(void *ctx, unsigned char **buffer, int /*entropy*/, std::size_t min_len,
                            std::size_t /*max_len*/, int /*prediction_resistance*/,
                            const unsigned char * /*adin*/, std::size_t /*adin_len*/)
{
    auto *seed = static_cast<unsigned char *>(OPENSSL_secure_malloc(min_len));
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

int source_get_ctx_params(void *ctx, OSSL_PARAM params[])
{
    return stream_generator::get_params(ctx, params, 1024, 128);
}

const OSSL_DISPATCH source_functions[] = {
    entry(OSSL_FUNC_RAND_NEWCTX, source_new),
    entry(OSSL_FUNC_RAND_FREECTX, source_free),
    entry(OSSL_FUNC_RAND_INSTANTIATE, stream_generator::instantiate),
    entry(OSSL_FUNC_RAND_UNINSTANTIATE, stream_generator::uninstantiate),
    entry(OSSL_FUNC_RAND_GENERATE, stream_generator::generate),
    entry(OSSL_FUNC_RAND_GET_SEED, source_get_seed),
    entry(OSSL_FUNC_RAND_CLEAR_SEED, source_clear_seed),
    entry(OSSL_FUNC_RAND_ENABLE_LOCKING, stream_generator::enable_locking),
    entry(OSSL_FUNC_RAND_LOCK, stream_generator::lock),
    entry(OSSL_FUNC_RAND_UNLOCK, stream_generator::unlock),
    entry(OSSL_FUNC_RAND_GET_CTX_PARAMS, source_get_ctx_params),
    entry(OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS, stream_generator::gettable_ctx_params),
    {0, nullptr},
};

const OSSL_ALGORITHM algorithms[] = {
    {"FIXED-SEED", "provider=fixed-seed", source_functions, "A fixed seed, for tests"},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM *query(void * /*provctx*/, int operation_id, int *no_cache)
{
    *no_cache = 0;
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
    seed_provider = OSSL_PROVIDER_load(nullptr, "fixed-seed");
    default_provider = OSSL_PROVIDER_load(nullptr, "default");
    return seed_provider != nullptr && default_provider != nullptr
           && RAND_set_seed_source_type(nullptr, "FIXED-SEED", nullptr) == 1;
}

void release_fixed_seed()
{
    OSSL_PROVIDER_unload(default_provider);
    OSSL_PROVIDER_unload(seed_provider);
    default_provider = nullptr;
    seed_provider = nullptr;
}
