#include "library/profile/operations.h"

#include "core/algebra.h"
#include "core/owned.h"
#include "core/text.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace {

// Domain tags: no tag is a prefix of another.
constexpr std::string_view identity_tag = "ibs-v1 identity";
// The identity and nonce hashes both run SHAKE256, so the tag is what keeps their inputs apart.
// Verification never recomputes the nonce, but a change to either of the other two tags would make
// existing keys or signatures fail.
constexpr std::string_view nonce_tag = "ibs-v1 nonce";
constexpr std::string_view challenge_tag = "ibs-v1 challenge";

// h is a SHA-256 digest: the response takes r^h from r^(2^(4j)) for j < 64.
constexpr int challenge_bits = 256;
// With 4-bit windows this is 256 / 4 = 64 powers. The division has to be exact, or the top bits of
// h would have no power to go with them.
constexpr int chain_length = challenge_bits / window_bits;

// How often signing draws rho before it gives up: a new draw is needed with probability
// 2^-256, so a second failure means the generator repeats itself.
constexpr int max_draws = 4;

bool absorb(EVP_MD_CTX *md, const void *data, std::size_t count)
{
    return EVP_DigestUpdate(md, data, count) == 1;
}

bool absorb(EVP_MD_CTX *md, std::string_view text)
{
    return absorb(md, text.data(), text.size());
}

// len32(text) || text.
bool absorb_counted(EVP_MD_CTX *md, std::string_view text)
{
    // The length goes in big-endian: "alice" is hashed as 00 00 00 05 and then its five letters.
    // Where two texts follow each other, as in challenge_value, this keeps ("ab", "c") and ("a",
    // "bc") apart. It relies on texts shorter than 2^32 bytes.
    const auto count = static_cast<std::uint32_t>(text.size());
    const unsigned char length[4] = {
        static_cast<unsigned char>(count >> 24U), static_cast<unsigned char>(count >> 16U),
        static_cast<unsigned char>(count >> 8U), static_cast<unsigned char>(count)};
    return absorb(md, length, sizeof length) && absorb(md, text);
}

// I2OSP(x, 384), which the constant-time encoder writes without branching on x.
bool absorb_number(EVP_MD_CTX *md, const BIGNUM *x)
{
    // The fixed width makes a length prefix unnecessary. BN_bn2binpad fills the front with zeros
    // and returns -1 if x does not fit.
    Bytes octets(modulus_bytes);
    return BN_bn2binpad(x, octets.data(), static_cast<int>(octets.size())) >= 0
           && absorb(md, octets.data(), octets.size());
}

MdCtxPtr start_hash(const EVP_MD *type)
{
    // Null stands for both a failed allocation and a failed start, so callers need one test.
    MdCtxPtr md(EVP_MD_CTX_new());
    if (md != nullptr && EVP_DigestInit_ex(md.get(), type, nullptr) != 1)
        md.reset();
    return md;
}

// x := OS2IP(the first 400 bytes of the SHAKE256 output) mod n, in constant time.
bool finish_wide(EVP_MD_CTX *md, BIGNUM *x, const BIGNUM *n, BN_CTX *ctx)
{
    // 400 bytes are 3200 bits, 128 more than the 3072 of n. The surplus makes the remainder nearly
    // uniform, with a bias of about 2^-128; 384 bytes would favour the small values noticeably.
    Bytes wide(wide_hash_bytes);
    // Held as a secret number because the nonce r passes through here as well as the public I.
    const SecretBignumPtr value = new_secret_bignum();
    if (value == nullptr || EVP_DigestFinalXOF(md, wide.data(), wide.size()) != 1)
        return false;
    return BN_bin2bn(wide.data(), static_cast<int>(wide.size()), value.get()) != nullptr
           && BN_mod(x, value.get(), n, ctx) == 1;
}

// g^e = i (mod n), with g secret.
bool holds_key(const BIGNUM *g, const BIGNUM *i, const AuthorityPublicKey &authority, BN_CTX *ctx,
               bool &holds)
{
    // The return value says whether the computation worked and holds carries the answer, so
    // callers can tell a wrong key from a failure.
    const BnCtxFrame frame = open_frame(ctx);
    BIGNUM *g_e = BN_CTX_get(ctx);
    // The algebra helpers report success as a null pointer, so a non-null result is the failure
    // here.
    if (g_e == nullptr
        || power_consttime(g_e, g, authority.e.get(), authority.mont.get(), ctx) != nullptr)
        return false;
    holds = BN_cmp(g_e, i) == 0;
    return true;
}

// I = OS2IP(SHAKE256("ibs-v1 identity" || A || len32(ID) || ID, 400)) mod n, not yet checked.
bool hash_identity(BIGNUM *i, const AuthorityPublicKey &authority, std::string_view id, BN_CTX *ctx)
{
    const MdCtxPtr md = start_hash(EVP_shake256());
    return md != nullptr && absorb(md.get(), identity_tag)
           && absorb(md.get(), authority.fingerprint.data(), authority.fingerprint.size())
           && absorb_counted(md.get(), id) && finish_wide(md.get(), i, authority.n.get(), ctx);
}

// I = 0 needs no case of its own: gcd(0, n) is n, which is not one.
bool gcd_is_one(const BIGNUM *i, const BIGNUM *n, BN_CTX *ctx, bool &coprime)
{
    const BnCtxFrame frame = open_frame(ctx);
    BIGNUM *gcd = BN_CTX_get(ctx);
    if (gcd == nullptr || BN_gcd(gcd, i, n, ctx) != 1)
        return false;
    coprime = BN_is_one(gcd) != 0;
    return true;
}

// The authority's factors p and q as its key holds them, with their Montgomery contexts.
// When p q = n, which the readers do not check, the extraction's own checks work modulo p
// and modulo q, on numbers of half the size, for a quarter of the cost each.
struct Factors {
    SecretBignumPtr p;
    SecretBignumPtr q;
    MontCtxPtr p_mont;
    MontCtxPtr q_mont;
    // While this is false the Montgomery contexts are allocated but not set, and must not be used.
    // It also sends coprime_to_n and holds_by_factors to their computations modulo n.
    bool of_n = false;
};

// A product other than n is not a failure: the result is still true, with of_n false. Only a
// missing factor, a failed allocation or failed arithmetic returns false.
bool read_factors(const AuthorityKey &authority, BN_CTX *ctx, Factors &factors)
{
    // Null asks EVP_PKEY_get_bn_param to allocate the number. Each result goes to its owner
    // straight away, before the return codes are tested, so an early return leaks nothing.
    BIGNUM *read_p = nullptr;
    BIGNUM *read_q = nullptr;
    const int got_p =
        EVP_PKEY_get_bn_param(authority.pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, &read_p);
    factors.p.reset(read_p);
    const int got_q =
        EVP_PKEY_get_bn_param(authority.pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, &read_q);
    factors.q.reset(read_q);
    factors.p_mont.reset(BN_MONT_CTX_new());
    factors.q_mont.reset(BN_MONT_CTX_new());
    const SecretBignumPtr product = new_secret_bignum();
    if (got_p != 1 || got_q != 1 || product == nullptr || factors.p_mont == nullptr
        || factors.q_mont == nullptr)
        return false;
    // The library made p and q: they go down its constant-time paths too.
    for (BIGNUM *secret : {factors.p.get(), factors.q.get()})
        BN_set_flags(secret, BN_FLG_CONSTTIME);
    if (BN_mul(product.get(), factors.p.get(), factors.q.get(), ctx) != 1)
        return false;
    // The Montgomery contexts are set only after this comparison, since nothing uses them when it
    // fails.
    factors.of_n = BN_cmp(product.get(), authority.pub.n.get()) == 0;
    return !factors.of_n
           || (BN_MONT_CTX_set(factors.p_mont.get(), factors.p.get(), ctx) == 1
               && BN_MONT_CTX_set(factors.q_mont.get(), factors.q.get(), ctx) == 1);
}

// gcd(I, n) = 1: with n's factors, neither divides I (two divisions, where the library's
// constant-time gcd of two 3072-bit numbers costs half an RSA signature).
bool coprime_to_n(const BIGNUM *i, const AuthorityPublicKey &authority, const Factors &factors,
                  BN_CTX *ctx, bool &coprime)
{
    if (!factors.of_n)
        return gcd_is_one(i, authority.n.get(), ctx, coprime);
    const SecretBignumPtr rest = new_secret_bignum();
    if (rest == nullptr)
        return false;
    coprime = true;
    // For example, with n = 5 * 11 = 55 and I = 22 the remainders are 2 and 0, so 11 is shared and
    // coprime becomes false. Both divisions run whatever the first one gives.
    for (const BIGNUM *prime : {factors.p.get(), factors.q.get()}) {
        if (BN_mod(rest.get(), i, prime, ctx) != 1)
            return false;
        coprime = coprime && BN_is_zero(rest.get()) == 0;
    }
    return true;
}

// g^e = I (mod n): with n's factors, modulo p and modulo q.
bool holds_by_factors(const BIGNUM *g, const BIGNUM *i, const AuthorityPublicKey &authority,
                      const Factors &factors, BN_CTX *ctx, bool &holds)
{
    if (!factors.of_n)
        return holds_key(g, i, authority, ctx, holds);
    const SecretBignumPtr g_mod = new_secret_bignum();
    const SecretBignumPtr i_mod = new_secret_bignum();
    const SecretBignumPtr power = new_secret_bignum();
    if (g_mod == nullptr || i_mod == nullptr || power == nullptr)
        return false;
    // Two numbers agree modulo n exactly when they agree modulo both of its different primes. With
    // p = 5, q = 11, e = 3 and g = 2, g^e is 8, which is 3 modulo 5 and 8 modulo 11. I = 8 matches
    // both; I = 19 matches modulo 11 but is 4 modulo 5, so one prime alone would not be enough.
    holds = true;
    const std::pair<const BIGNUM *, BN_MONT_CTX *> moduli[] = {
        {factors.p.get(), factors.p_mont.get()}, {factors.q.get(), factors.q_mont.get()}};
    for (const auto &[prime, mont] : moduli) {
        if (BN_mod(g_mod.get(), g, prime, ctx) != 1 || BN_mod(i_mod.get(), i, prime, ctx) != 1
            || power_consttime(power.get(), g_mod.get(), authority.e.get(), mont, ctx) != nullptr)
            return false;
        holds = holds && BN_cmp(power.get(), i_mod.get()) == 0;
    }
    return true;
}

const char *const shares_a_factor =
    "the identity's value shares a factor with the authority's modulus";

}  // namespace

Status generate_authority_key(AuthorityKey &key)
{
    const PkeyCtxPtr pctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    const BignumPtr e(
        BN_bin2bn(public_exponent.data(), static_cast<int>(public_exponent.size()), nullptr));
    EVP_PKEY *made = nullptr;
    if (pctx == nullptr || e == nullptr || EVP_PKEY_keygen_init(pctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_keygen_bits(pctx.get(), modulus_bits) != 1
        || EVP_PKEY_CTX_set_rsa_keygen_primes(pctx.get(), 2) != 1
        || EVP_PKEY_CTX_set1_rsa_keygen_pubexp(pctx.get(), e.get()) != 1
        || EVP_PKEY_generate(pctx.get(), &made) != 1)
        return {IBS_FAILURE, "cannot generate the authority key"};
    PkeyPtr pkey(made);
    if (Status status = told_as(IBS_FAILURE, authority_public_from_pkey(pkey.get(), key.pub));
        !status.ok())
        return status;
    key.pkey = std::move(pkey);
    return {};
}

Status identity_value(BIGNUM *i, const AuthorityPublicKey &authority, std::string_view id,
                      BN_CTX *ctx)
{
    if (!hash_identity(i, authority, id, ctx))
        return {IBS_FAILURE, "cannot compute the identity's value"};
    // gcd(I, n) = 1 is extraction's check alone: only one who has factored n can find an
    // identity that shares a factor with it, and could then forge anyway, and the
    // library's constant-time gcd would cost as much as a verification.
    if (BN_is_zero(i) != 0)
        return {IBS_INVALID_ARGUMENT, shares_a_factor};
    return {};
}

Status nonce_value(BIGNUM *r, const BIGNUM *g, const AuthorityPublicKey &authority, const Rho &rho,
                   std::string_view ns, const FileDigest &m, BN_CTX *ctx)
{
    const MdCtxPtr md = start_hash(EVP_shake256());
    if (md == nullptr || !absorb(md.get(), nonce_tag) || !absorb_number(md.get(), g)
        || !absorb(md.get(), rho.data(), rho.size()) || !absorb_counted(md.get(), ns)
        || !absorb(md.get(), m.data(), m.size())
        || !finish_wide(md.get(), r, authority.n.get(), ctx))
        return {IBS_FAILURE, "cannot compute the nonce"};
    return {};
}

Status challenge_value(BIGNUM *h, const AuthorityPublicKey &authority, std::string_view id,
                       std::string_view ns, const BIGNUM *t, const FileDigest &m)
{
    const MdCtxPtr md = start_hash(EVP_sha256());
    unsigned char digest[32];
    unsigned int length = 0;
    if (md == nullptr || !absorb(md.get(), challenge_tag)
        || !absorb(md.get(), authority.fingerprint.data(), authority.fingerprint.size())
        || !absorb_counted(md.get(), id) || !absorb_counted(md.get(), ns)
        || !absorb_number(md.get(), t) || !absorb(md.get(), m.data(), m.size())
        || EVP_DigestFinal_ex(md.get(), digest, &length) != 1 || length != sizeof digest
        || BN_bin2bn(digest, static_cast<int>(length), h) == nullptr)
        return {IBS_FAILURE, "cannot compute the challenge"};
    return {};
}

Status extract_user_key(const AuthorityKey &authority, const std::string &id, UserKey &user)
{
    const BnCtxPtr ctx(BN_CTX_new());
    const BignumPtr i(BN_new());
    if (ctx == nullptr || i == nullptr)
        return {IBS_FAILURE, "out of memory"};
    Factors factors;
    bool coprime = false;
    if (!hash_identity(i.get(), authority.pub, id, ctx.get())
        || !read_factors(authority, ctx.get(), factors)
        || !coprime_to_n(i.get(), authority.pub, factors, ctx.get(), coprime))
        return {IBS_FAILURE, "cannot compute the identity's value"};
    if (!coprime)
        return {IBS_INVALID_ARGUMENT, shares_a_factor};

    // The library's raw private operation: blinded, with CRT, never a hand-made power of d.
    Bytes in(modulus_bytes);
    Bytes out(modulus_bytes);
    std::size_t out_length = out.size();
    const PkeyCtxPtr pctx(EVP_PKEY_CTX_new_from_pkey(nullptr, authority.pkey.get(), nullptr));
    SecretBignumPtr g = new_secret_bignum();
    bool holds = false;
    if (pctx == nullptr || g == nullptr
        || BN_bn2binpad(i.get(), in.data(), static_cast<int>(in.size())) < 0
        || EVP_PKEY_decrypt_init(pctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(pctx.get(), RSA_NO_PADDING) != 1
        || EVP_PKEY_decrypt(pctx.get(), out.data(), &out_length, in.data(), in.size()) != 1
        || out_length != out.size()
        || BN_bin2bn(out.data(), static_cast<int>(out.size()), g.get()) == nullptr
        || !holds_by_factors(g.get(), i.get(), authority.pub, factors, ctx.get(), holds))
        return {IBS_FAILURE, "cannot compute the user key"};
    if (!holds)
        return {IBS_FAILURE, "the computed user key fails its check g^e = I: nothing written"};

    // A copy of the authority's public half, the user key's own.
    if (Status status =
            told_as(IBS_FAILURE, read_authority_spki(authority.pub.spki.data(),
                                                     authority.pub.spki.size(), user.authority));
        !status.ok())
        return status;
    user.identity = id;
    user.g = std::move(g);
    return {};
}

Status extraction_representative(const AuthorityPublicKey &authority, std::string_view id,
                                 std::uint8_t representative[modulus_bytes])
{
    const BnCtxPtr ctx(BN_CTX_new());
    const BignumPtr i(BN_new());
    if (ctx == nullptr || i == nullptr)
        return {IBS_FAILURE, "out of memory"};
    bool coprime = false;
    if (!hash_identity(i.get(), authority, id, ctx.get())
        || !gcd_is_one(i.get(), authority.n.get(), ctx.get(), coprime)
        || BN_bn2binpad(i.get(), representative, static_cast<int>(modulus_bytes)) < 0)
        return {IBS_FAILURE, "cannot compute the identity's value"};
    if (!coprime)
        return {IBS_INVALID_ARGUMENT, shares_a_factor};
    return {};
}

Status user_key_from_root(const AuthorityPublicKey &authority, const std::string &id,
                          const std::uint8_t root[modulus_bytes], UserKey &user)
{
    const BnCtxPtr ctx(BN_CTX_new());
    const BignumPtr i(BN_new());
    SecretBignumPtr g = new_secret_bignum();
    if (ctx == nullptr || i == nullptr || g == nullptr)
        return {IBS_FAILURE, "out of memory"};
    bool coprime = false;
    bool holds = false;
    if (BN_bin2bn(root, static_cast<int>(modulus_bytes), g.get()) == nullptr
        || !hash_identity(i.get(), authority, id, ctx.get())
        || !gcd_is_one(i.get(), authority.n.get(), ctx.get(), coprime))
        return {IBS_FAILURE, "cannot compute the identity's value"};
    if (!coprime)
        return {IBS_INVALID_ARGUMENT, shares_a_factor};
    if (BN_is_zero(g.get()) != 0 || BN_cmp(g.get(), authority.n.get()) >= 0)
        return {IBS_BAD_SIGNATURE, "the private operation's result is out of range: no key made"};
    if (!holds_key(g.get(), i.get(), authority, ctx.get(), holds))
        return {IBS_FAILURE, "cannot check the user key"};
    if (!holds)
        return {IBS_BAD_SIGNATURE,
                "the private operation's result fails its check g^e = I: no key made"};
    if (Status status =
            told_as(IBS_FAILURE, read_authority_spki(authority.spki.data(), authority.spki.size(),
                                                     user.authority));
        !status.ok())
        return status;
    user.identity = id;
    user.g = std::move(g);
    return {};
}

Status check_user_key(const UserKey &user)
{
    const BnCtxPtr ctx(BN_CTX_new());
    const BignumPtr i(BN_new());
    bool holds = false;
    if (ctx == nullptr || i == nullptr)
        return {IBS_FAILURE, "out of memory"};
    if (BN_is_zero(user.g.get()) != 0 || BN_cmp(user.g.get(), user.authority.n.get()) >= 0)
        return {IBS_MALFORMED, "user key: the key g is out of range"};
    // An identity that the value refuses makes the key one of no identity.
    if (Status value = identity_value(i.get(), user.authority, user.identity, ctx.get());
        !value.ok())
        return {value.code == IBS_INVALID_ARGUMENT ? IBS_MALFORMED : value.code,
                std::move(value.why)};
    if (!holds_key(user.g.get(), i.get(), user.authority, ctx.get(), holds))
        return {IBS_FAILURE, "cannot check the user key"};
    if (!holds)
        return {IBS_MALFORMED,
                "user key: g^e is not the identity's value: not a key of this identity"};
    return {};
}

bool draw_rho(Rho &rho)
{
    // RAND_priv_bytes draws from the generator OpenSSL keeps apart for values that must stay
    // private.
    return RAND_priv_bytes(rho.data(), static_cast<int>(rho.size())) == 1;
}

Status sign_digest(const UserKey &user, std::string_view ns, const FileDigest &m,
                   Signature &signature, RhoSource draw)
{
    const BIGNUM *e = user.authority.e.get();
    BN_MONT_CTX *mont = user.authority.mont.get();
    const BnCtxPtr ctx(BN_CTX_new());
    const SecretBignumPtr r = new_secret_bignum();
    const BignumPtr t(BN_new());
    const BignumPtr h(BN_new());
    const BignumPtr s(BN_new());
    // The powers of r that the commitment and the response share.
    std::array<SecretBignumPtr, chain_length> powers;
    std::array<BIGNUM *, chain_length> chain{};
    bool allocated = true;
    for (std::size_t j = 0; j < powers.size(); ++j) {
        powers[j] = new_secret_bignum();
        chain[j] = powers[j].get();
        allocated = allocated && chain[j] != nullptr;
    }
    if (ctx == nullptr || r == nullptr || t == nullptr || h == nullptr || s == nullptr
        || !allocated)
        return {IBS_FAILURE, "out of memory"};

    bool usable = false;
    for (int draws = 0; draws < max_draws && !usable; ++draws) {
        Rho rho{};
        const bool drawn = draw(rho);
        Status computed;
        if (drawn)
            computed = nonce_value(r.get(), user.g.get(), user.authority, rho, ns, m, ctx.get());
        // A draw that failed may have filled part of rho: it is cleared on every path.
        OPENSSL_cleanse(rho.data(), rho.size());
        if (!drawn)
            return {IBS_FAILURE, "cannot draw random bytes"};
        if (!computed.ok())
            return computed;
        if (BN_is_zero(r.get()) != 0)
            continue;
        if (commit_chain(t.get(), chain.data(), chain_length, r.get(), e, mont, ctx.get())
                != nullptr
            || !challenge_value(h.get(), user.authority, user.identity, ns, t.get(), m).ok())
            return {IBS_FAILURE, "cannot compute the signature"};
        usable = BN_is_zero(h.get()) == 0;
    }
    if (!usable)
        return {IBS_FAILURE, "the random generator repeats itself: no usable nonce"};

    Bytes t_bytes(modulus_bytes);
    Bytes s_bytes(modulus_bytes);
    if (respond_chain(s.get(), user.g.get(), chain.data(), chain_length, h.get(), mont, ctx.get())
            != nullptr
        || BN_bn2binpad(t.get(), t_bytes.data(), static_cast<int>(t_bytes.size())) < 0
        || BN_bn2binpad(s.get(), s_bytes.data(), static_cast<int>(s_bytes.size())) < 0)
        return {IBS_FAILURE, "cannot compute the signature"};
    signature.authority = user.authority.fingerprint;
    signature.identity = user.identity;
    signature.ns = std::string(ns);
    signature.t = std::move(t_bytes);
    signature.s = std::move(s_bytes);
    return {};
}

namespace {

// The checks before the equation, and t and s read: the signature refused
// (IBS_BAD_SIGNATURE) or a number that cannot be read (IBS_FAILURE), or done.
Status passes_checks(const AuthorityPublicKey &authority, std::string_view id, std::string_view ns,
                     const Signature &signature, BignumPtr &t, BignumPtr &s)
{
    if (signature.authority != authority.fingerprint)
        return {IBS_BAD_SIGNATURE,
                "made under another authority ("
                    + to_hex(signature.authority.data(), signature.authority.size()) + ")"};
    if (signature.identity != id)
        // Where they differ comes first, so that a reason cut short still says it.
        return {IBS_BAD_SIGNATURE,
                "made by another identity: " + identity_difference(signature.identity, id)
                    + " (signed by \"" + signature.identity + "\", not \"" + std::string(id)
                    + "\")"};
    if (signature.ns != ns)
        return {IBS_BAD_SIGNATURE, "made for another namespace (" + signature.ns + ")"};
    t.reset(BN_bin2bn(signature.t.data(), static_cast<int>(signature.t.size()), nullptr));
    s.reset(BN_bin2bn(signature.s.data(), static_cast<int>(signature.s.size()), nullptr));
    if (t == nullptr || s == nullptr)
        return {IBS_FAILURE, "out of memory"};
    // Without these, (0, 0) would verify for everyone, and s + n would be a second signature.
    const BIGNUM *n = authority.n.get();
    if (BN_is_zero(t.get()) != 0 || BN_cmp(t.get(), n) >= 0)
        return {IBS_BAD_SIGNATURE, "t is out of range"};
    if (BN_is_zero(s.get()) != 0 || BN_cmp(s.get(), n) >= 0)
        return {IBS_BAD_SIGNATURE, "s is out of range"};
    return {};
}

// A signature that passed its checks, with its numbers: u is t's inverse in Montgomery form.
struct Open {
    // Points into the caller's batch, which must not grow or shrink while an Open exists.
    PendingVerification *check;
    BignumPtr t;
    BignumPtr s;
    BignumPtr h;
    // Allocated by open_batch but holding no inverse until invert_all succeeds; check_plain does
    // not read it.
    BignumPtr u;
};

void decide(PendingVerification &check, bool holds)
{
    check.verdict =
        holds ? Status{} : Status{IBS_BAD_SIGNATURE, "the signature does not match the file"};
}

void fail(PendingVerification &check)
{
    check.verdict = {IBS_FAILURE, "cannot check the signature"};
}

// s^e * (t^-1)^h = I, with I in Montgomery form.
void check_joint(const AuthorityPublicKey &authority, const BIGNUM *i_mont, Open &open, BN_CTX *ctx)
{
    BN_MONT_CTX *mont = authority.mont.get();
    const BnCtxFrame frame = open_frame(ctx);
    BIGNUM *s_mont = BN_CTX_get(ctx);
    BIGNUM *x = BN_CTX_get(ctx);
    // Only s needs converting, as i_mont and u are already in Montgomery form.
    if (s_mont == nullptr || x == nullptr || BN_to_montgomery(s_mont, open.s.get(), mont, ctx) != 1
        || joint_power(x, s_mont, authority.e.get(), open.u.get(), open.h.get(), mont, ctx)
               != nullptr) {
        fail(*open.check);
        return;
    }
    // Both sides are compared in Montgomery form, which saves converting back. With n = 55, s =
    // 18, t = 27 and h = 2, the inverse of t is 53, and 18^3 * 53^2 = 2 * 4 = 8, the value of I.
    decide(*open.check, BN_cmp(x, i_mont) == 0);
}

// s^e = I * t^h, in the plain form, which needs no inverse.
void check_plain(const AuthorityPublicKey &authority, const BIGNUM *i, Open &open, BN_CTX *ctx)
{
    const BnCtxFrame frame = open_frame(ctx);
    BIGNUM *lhs = BN_CTX_get(ctx);
    BIGNUM *rhs = BN_CTX_get(ctx);
    if (lhs == nullptr || rhs == nullptr
        || check_sides(lhs, rhs, open.s.get(), open.t.get(), i, authority.e.get(), open.h.get(),
                       authority.n.get(), ctx)
               != nullptr) {
        fail(*open.check);
        return;
    }
    // Both sides are computed in full and compared: with the numbers above, 18^3 and 8 * 27^2 both
    // leave 2 modulo 55.
    decide(*open.check, BN_cmp(lhs, rhs) == 0);
}

// The signatures of the batch that pass their checks, with their challenges h.
std::vector<Open> open_batch(const AuthorityPublicKey &authority, std::string_view id,
                             std::string_view ns, std::vector<PendingVerification> &batch)
{
    std::vector<Open> opened;
    opened.reserve(batch.size());
    for (PendingVerification &check : batch) {
        Open open{&check, nullptr, nullptr, BignumPtr(BN_new()), BignumPtr(BN_new())};
        check.verdict = passes_checks(authority, id, ns, check.signature, open.t, open.s);
        if (!check.verdict.ok())
            continue;
        if (open.h == nullptr || open.u == nullptr) {
            check.verdict = {IBS_FAILURE, "out of memory"};
            continue;
        }
        if (!challenge_value(open.h.get(), authority, id, ns, open.t.get(), check.m).ok()) {
            fail(check);
            continue;
        }
        opened.push_back(std::move(open));
    }
    return opened;
}

}  // namespace

Status verify_digest(const AuthorityPublicKey &authority, std::string_view id, const BIGNUM *i,
                     std::string_view ns, const FileDigest &m, const Signature &signature)
{
    std::vector<PendingVerification> one(1);
    one.front().m = m;
    one.front().signature = signature;
    verify_digests(authority, id, i, ns, one);
    return std::move(one.front().verdict);
}

void verify_digests(const AuthorityPublicKey &authority, std::string_view id, const BIGNUM *i,
                    std::string_view ns, std::vector<PendingVerification> &batch)
{
    std::vector<Open> opened = open_batch(authority, id, ns, batch);
    if (opened.empty())
        return;
    const BnCtxPtr ctx(BN_CTX_new());
    const BignumPtr i_mont(BN_new());
    if (ctx == nullptr || i_mont == nullptr
        || BN_to_montgomery(i_mont.get(), i, authority.mont.get(), ctx.get()) != 1) {
        for (const Open &open : opened)
            open.check->verdict = {IBS_FAILURE, "out of memory"};
        return;
    }
    std::vector<const BIGNUM *> t_view;
    std::vector<BIGNUM *> u_view;
    for (const Open &open : opened) {
        t_view.push_back(open.t.get());
        u_view.push_back(open.u.get());
    }
    const bool inverted = invert_all(u_view.data(), t_view.data(), static_cast<int>(opened.size()),
                                     authority.n.get(), authority.mont.get(), ctx.get())
                          == nullptr;
    for (Open &open : opened) {
        if (inverted)
            check_joint(authority, i_mont.get(), open, ctx.get());
        else
            check_plain(authority, i, open, ctx.get());
    }
}
