#include "core/algebra.h"

#include "core/owned.h"

#include <openssl/err.h>

#include <algorithm>
#include <iterator>

const char *commit(BIGNUM *t, const BIGNUM *r, const BIGNUM *e, const BIGNUM *n, BN_CTX *ctx)
{
    return BN_mod_exp(t, r, e, n, ctx) == 1 ? nullptr : "t";
}

const char *respond(BIGNUM *s, const BIGNUM *g, const BIGNUM *r, const BIGNUM *h, const BIGNUM *n,
                    BN_CTX *ctx)
{
    const BnCtxFrame frame = open_frame(ctx);
    BIGNUM *r_h = BN_CTX_get(ctx);
    if (r_h == nullptr)
        return "ctx";
    if (BN_mod_exp(r_h, r, h, n, ctx) != 1 || BN_mod_mul(s, g, r_h, n, ctx) != 1)
        return "s";
    return nullptr;
}

const char *check_sides(BIGNUM *lhs, BIGNUM *rhs, const BIGNUM *s, const BIGNUM *t, const BIGNUM *i,
                        const BIGNUM *e, const BIGNUM *h, const BIGNUM *n, BN_CTX *ctx)
{
    const BnCtxFrame frame = open_frame(ctx);
    BIGNUM *t_h = BN_CTX_get(ctx);
    if (t_h == nullptr)
        return "ctx";
    if (BN_mod_exp(t_h, t, h, n, ctx) != 1 || BN_mod_mul(rhs, i, t_h, n, ctx) != 1)
        return "rhs";
    if (BN_mod_exp(lhs, s, e, n, ctx) != 1)
        return "lhs";
    return nullptr;
}

namespace {

// q's windows in joint_power: 16 odd powers of b, for about 43 windows in 256 bits.
constexpr int joint_window = 5;

// acc := acc * factor, or factor itself if acc holds nothing yet.
bool multiply_into(BIGNUM *acc, bool &started, const BIGNUM *factor, BN_MONT_CTX *mont, BN_CTX *ctx)
{
    if (started)
        return BN_mod_mul_montgomery(acc, acc, factor, mont, ctx) == 1;
    started = true;
    return BN_copy(acc, factor) != nullptr;
}

// The value of k's bits high down to low.
int bits_value(const BIGNUM *k, int high, int low)
{
    int value = 0;
    for (int bit = high; bit >= low; --bit)
        value = 2 * value + BN_is_bit_set(k, bit);
    return value;
}

// Takes a value from the context for each entry; false when one could not be had.
template <std::size_t Count> bool get_all(BN_CTX *ctx, BIGNUM *(&entries)[Count])
{
    for (BIGNUM *&entry : entries)
        entry = BN_CTX_get(ctx);
    return std::none_of(std::begin(entries), std::end(entries),
                        [](const BIGNUM *entry) { return entry == nullptr; });
}

}  // namespace

const char *power_consttime(BIGNUM *x, const BIGNUM *b, const BIGNUM *k, BN_MONT_CTX *mont,
                            BN_CTX *ctx)
{
    const SecretBignumPtr base = new_secret_bignum();
    const SecretBignumPtr acc = new_secret_bignum();
    if (base == nullptr || acc == nullptr)
        return "ctx";
    if (BN_is_zero(k) != 0)
        return BN_one(x) == 1 ? nullptr : "x";
    if (BN_to_montgomery(base.get(), b, mont, ctx) != 1
        || BN_copy(acc.get(), base.get()) == nullptr)
        return "x";
    // The last product, by b at bit 0, takes b in the usual form: the result is then usual.
    bool usual = false;
    for (int bit = BN_num_bits(k) - 2; bit >= 0; --bit) {
        if (BN_mod_mul_montgomery(acc.get(), acc.get(), acc.get(), mont, ctx) != 1)
            return "x";
        if (BN_is_bit_set(k, bit) == 0)
            continue;
        usual = bit == 0;
        if (BN_mod_mul_montgomery(acc.get(), acc.get(), usual ? b : base.get(), mont, ctx) != 1)
            return "x";
    }
    if (!usual && BN_from_montgomery(acc.get(), acc.get(), mont, ctx) != 1)
        return "x";
    return BN_copy(x, acc.get()) != nullptr ? nullptr : "x";
}

const char *commit_chain(BIGNUM *t, BIGNUM *const *chain, int count, const BIGNUM *r,
                         const BIGNUM *e, BN_MONT_CTX *mont, BN_CTX *ctx)
{
    const SecretBignumPtr spare = new_secret_bignum();  // the powers between the chain's
    if (spare == nullptr || count < 1)
        return "ctx";
    // t is kept in the usual form: r itself at bit 0, then products with Montgomery forms.
    bool started = BN_is_bit_set(e, 0) != 0;
    if (BN_to_montgomery(chain[0], r, mont, ctx) != 1 || (started && BN_copy(t, r) == nullptr))
        return "t";
    const int last = std::max(BN_num_bits(e) - 1, window_bits * (count - 1));
    const BIGNUM *power = chain[0];
    for (int k = 1; k <= last; ++k) {
        BIGNUM *next =
            k % window_bits == 0 && k / window_bits < count ? chain[k / window_bits] : spare.get();
        if (BN_mod_mul_montgomery(next, power, power, mont, ctx) != 1)
            return "t";
        power = next;
        if (BN_is_bit_set(e, k) == 0)
            continue;
        const int made = started ? BN_mod_mul_montgomery(t, t, power, mont, ctx)
                                 : BN_from_montgomery(t, power, mont, ctx);
        started = true;
        if (made != 1)
            return "t";
    }
    if (!started && BN_one(t) != 1)
        return "t";
    return nullptr;
}

const char *respond_chain(BIGNUM *s, const BIGNUM *g, const BIGNUM *const *chain, int count,
                          const BIGNUM *h, BN_MONT_CTX *mont, BN_CTX *ctx)
{
    constexpr int buckets = (1 << window_bits) - 1;
    SecretBignumPtr bucket[buckets];
    bool filled[buckets] = {};
    const SecretBignumPtr sum = new_secret_bignum();
    const SecretBignumPtr product = new_secret_bignum();
    bool allocated = sum != nullptr && product != nullptr;
    for (SecretBignumPtr &each : bucket) {
        each = new_secret_bignum();
        allocated = allocated && each != nullptr;
    }
    if (!allocated)
        return "ctx";
    if (BN_num_bits(h) > window_bits * count)
        return "s";
    // bucket[v - 1] := the product of the chain's powers at the windows whose digit is v.
    for (int j = 0; j < count; ++j) {
        const int digit = bits_value(h, window_bits * j + window_bits - 1, window_bits * j);
        if (digit != 0
            && !multiply_into(bucket[digit - 1].get(), filled[digit - 1], chain[j], mont, ctx))
            return "s";
    }
    // r^h = the product of bucket[v - 1]^v = the product over v of sum(v), sum(v) being the
    // product of the buckets from v up: one running product, multiplied in at every v.
    bool summed = false;
    bool multiplied = false;
    for (int v = buckets; v >= 1; --v) {
        if (filled[v - 1] && !multiply_into(sum.get(), summed, bucket[v - 1].get(), mont, ctx))
            return "s";
        if (summed && !multiply_into(product.get(), multiplied, sum.get(), mont, ctx))
            return "s";
    }
    // g in the usual form times r^h in Montgomery form: s in the usual form.
    const bool made = multiplied ? BN_mod_mul_montgomery(s, g, product.get(), mont, ctx) == 1
                                 : BN_copy(s, g) != nullptr;
    return made ? nullptr : "s";
}

const char *invert_all(BIGNUM *const *inverse, const BIGNUM *const *value, int count,
                       const BIGNUM *n, BN_MONT_CTX *mont, BN_CTX *ctx)
{
    const BnCtxFrame frame = open_frame(ctx);
    BIGNUM *z = BN_CTX_get(ctx);
    if (z == nullptr || count < 1)
        return "ctx";
    // inverse[k] := the product of value[0..k] (times a power of R's inverse, which the
    // products below take back), then z := its inverse, taken into Montgomery form.
    if (BN_copy(inverse[0], value[0]) == nullptr)
        return "inverse";
    for (int k = 1; k < count; ++k)
        if (BN_mod_mul_montgomery(inverse[k], inverse[k - 1], value[k], mont, ctx) != 1)
            return "inverse";
    (void)ERR_set_mark();
    const bool inverted = BN_mod_inverse(z, inverse[count - 1], n, ctx) != nullptr;
    (void)ERR_pop_to_mark();
    if (!inverted || BN_to_montgomery(z, z, mont, ctx) != 1)
        return "inverse";
    // Back down: z times the product of the values before value[k] is value[k]'s inverse,
    // and z times value[k] is the inverse of the product before it.
    for (int k = count - 1; k >= 1; --k) {
        if (BN_mod_mul_montgomery(inverse[k], z, inverse[k - 1], mont, ctx) != 1
            || BN_mod_mul_montgomery(z, z, value[k], mont, ctx) != 1)
            return "inverse";
    }
    return BN_copy(inverse[0], z) != nullptr ? nullptr : "inverse";
}

const char *joint_power(BIGNUM *x, const BIGNUM *a, const BIGNUM *p, const BIGNUM *b,
                        const BIGNUM *q, BN_MONT_CTX *mont, BN_CTX *ctx)
{
    const BnCtxFrame frame = open_frame(ctx);
    BIGNUM *odd[1 << (joint_window - 1)];  // b, b^3, b^5, ...
    BIGNUM *square = BN_CTX_get(ctx);
    BIGNUM *acc = BN_CTX_get(ctx);
    if (!get_all(ctx, odd) || square == nullptr || acc == nullptr)
        return "ctx";
    bool made =
        BN_copy(odd[0], b) != nullptr && BN_mod_mul_montgomery(square, b, b, mont, ctx) == 1;
    for (std::size_t k = 1; made && k < sizeof odd / sizeof odd[0]; ++k)
        made = BN_mod_mul_montgomery(odd[k], odd[k - 1], square, mont, ctx) == 1;

    // From the top bit down: a window of q opens at its set bit top, reaches down at most
    // joint_window bits to its lowest set bit low, and its odd power is multiplied in there.
    bool started = false;
    int low = -1;
    int digit = 0;
    for (int bit = std::max(BN_num_bits(p), BN_num_bits(q)) - 1; made && bit >= 0; --bit) {
        if (started)
            made = BN_mod_mul_montgomery(acc, acc, acc, mont, ctx) == 1;
        if (low < 0 && BN_is_bit_set(q, bit) != 0) {
            low = std::max(bit - joint_window + 1, 0);
            while (BN_is_bit_set(q, low) == 0)
                ++low;
            digit = bits_value(q, bit, low);
        }
        if (made && BN_is_bit_set(p, bit) != 0)
            made = multiply_into(acc, started, a, mont, ctx);
        if (made && bit == low) {
            made = multiply_into(acc, started, odd[digit / 2], mont, ctx);
            low = -1;
        }
    }
    if (made && !started)
        made = BN_to_montgomery(acc, BN_value_one(), mont, ctx) == 1;
    return made && BN_copy(x, acc) != nullptr ? nullptr : "x";
}
