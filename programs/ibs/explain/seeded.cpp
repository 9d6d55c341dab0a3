/*
 * Builds a provider inside the process whose one algorithm is a random generator, and makes
 * libcrypto use it for its own generators. use_seeded_generator registers and loads the provider,
 * writes the seed into its context and then selects the generator by name; from there the library
 * calls back through the dispatch tables. Each generator it creates takes its starting counter
 * from that shared context, so the seed must be written before the first one exists.
 */
#include "programs/ibs/explain/seeded.h"

#include "core/stream_generator.h"

#include <openssl/rand.h>

#include <new>

namespace {

using stream_generator::entry;
using stream_generator::mix;
using stream_generator::Stream;

constexpr const char *provider_name = "ibs-seeded";
constexpr const char *generator_name = "IBS-SEEDED";

// The provider's context: the seed, and how many generators it has made, so that each of
// the library's (primary, public and private) draws a stream of its own.
struct Seeding {
    std::uint64_t seed = 0;
    std::uint64_t made = 0;
};

void *stream_new(void *provctx, void * /*parent*/, const OSSL_DISPATCH * /*parent_calls*/)
{
    auto *seeding = static_cast<Seeding *>(provctx);
    auto *stream = new (std::nothrow) Stream;
    // The count goes up before it is used, so the first generator starts from mix(seed ^ mix(1))
    // and the second from mix(seed ^ mix(2)). A walk repeats only if the library makes its
    // generators in the same order.
    if (stream != nullptr)
        stream->counter = mix(seeding->seed ^ mix(++seeding->made));
    return stream;
}

void stream_free(void *ctx)
{
    delete static_cast<Stream *>(ctx);
}

int stream_get_ctx_params(void *ctx, OSSL_PARAM params[])
{
    return stream_generator::get_params(ctx, params, 256, std::size_t{1} << 16U);
}

const OSSL_DISPATCH stream_functions[] = {
    entry(OSSL_FUNC_RAND_NEWCTX, stream_new),
    entry(OSSL_FUNC_RAND_FREECTX, stream_free),
    entry(OSSL_FUNC_RAND_INSTANTIATE, stream_generator::instantiate),
    entry(OSSL_FUNC_RAND_UNINSTANTIATE, stream_generator::uninstantiate),
    entry(OSSL_FUNC_RAND_GENERATE, stream_generator::generate),
    entry(OSSL_FUNC_RAND_ENABLE_LOCKING, stream_generator::enable_locking),
    entry(OSSL_FUNC_RAND_LOCK, stream_generator::lock),
    entry(OSSL_FUNC_RAND_UNLOCK, stream_generator::unlock),
    entry(OSSL_FUNC_RAND_GET_CTX_PARAMS, stream_get_ctx_params),
    entry(OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS, stream_generator::gettable_ctx_params),
    {0, nullptr},
};

const OSSL_ALGORITHM algorithms[] = {
    {generator_name, "provider=ibs-seeded", stream_functions, "A seeded stream, not random"},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM *query(void * /*provctx*/, int operation_id, int *no_cache)
{
    *no_cache = 0;
    // Other operations get null, so digests, keys and the rest have to come from the default
    // provider, loaded next to this one.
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
    // The name has to be registered before OSSL_PROVIDER_load can find it, since the provider
    // lives in this program and not in a module file.
    if (OSSL_PROVIDER_add_builtin(nullptr, provider_name, provider_init) != 1)
        return false;
    generator.seeded.reset(OSSL_PROVIDER_load(nullptr, provider_name));
    generator.builtin.reset(OSSL_PROVIDER_load(nullptr, "default"));
    if (generator.seeded == nullptr || generator.builtin == nullptr)
        return false;
    // The seed reaches the provider through its context, which the library hands back.
    auto *seeding = static_cast<Seeding *>(OSSL_PROVIDER_get0_provider_ctx(generator.seeded.get()));
    if (seeding == nullptr)
        return false;
    seeding->seed = seed;
    // The name must be the one in the algorithms table, by which the library fetches the
    // generator.
    return RAND_set_DRBG_type(nullptr, generator_name, nullptr, nullptr, nullptr) == 1;
}
