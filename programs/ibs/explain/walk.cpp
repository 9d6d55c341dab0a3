#include "programs/ibs/explain/walk.h"

#include "core/algebra.h"
#include "core/owned.h"
#include "demo/signature/scheme.h"
#include "library/profile/operations.h"
#include "library/profile/profile.h"
#include "programs/ibs/explain/forger.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <string>

namespace {

// What the forger signs, in part 3 and again under the profile.
constexpr const char *forged_message = "pay the bearer 1000";

std::string quoted(const char *text)
{
    return "\"" + std::string(text) + "\"";
}

// The verifier's two sides, s^e and KEY * t^h (KEY is i or I), and whether they agree.
void show_sides(Page &page, const BIGNUM *lhs, const char *key, const BIGNUM *rhs,
                std::string_view agree, std::string_view differ)
{
    number(page, "s^e mod n", lhs);
    number(page, std::string(key) + "*t^h mod n", rhs);
    // BN_cmp compares plain numbers, not residues, so both sides must come in already reduced mod
    // n. Sides that differ are a wrong verdict, not a failure, so the walk goes on.
    verdict(page, BN_cmp(lhs, rhs) == 0, agree, differ);
}

// ---- 1 and 2: the demonstrations ----------------------------------------------------

// The sequence that both demonstrations share, from the identity on.
void show_sequence(Page &page, const DemoRun &run)
{
    // h as the signer and the verifier compute it, which the run keeps inside its steps.
    const BignumPtr h(BN_new());
    // The hash is taken over the run's own t, so the value shown belongs to the signature shown.
    // Returning here leaves page.failed set, which is how show_demonstration learns of it.
    if (h == nullptr || hash_commitment(h.get(), run.t.get(), demo_message) != nullptr) {
        could_not(page, "h");
        return;
    }
    paragraph(page, "The identity " + quoted(demo_identity)
                        + " is read as hexadecimal, so i = 0x23 = 35. The authority, which "
                          "alone knows d, gives the user of that identity the key "
                          "g = i^d mod n.");
    number(page, "i = 0x23, the identity's number", run.i.get());
    number(page, "g = i^d mod n, the user key", run.g.get());
    paragraph(page, "To sign the message " + quoted(demo_message)
                        + " the user draws a secret r of exactly 512 bits (it may exceed n) "
                          "and commits to t = r^e mod n. MD5 of t's bytes, then the message, "
                          "then zeros to fill the message's 30 bytes, read as a number, is h. "
                          "The answer is s = g * r^h mod n; the signature is (t,~s).");
    number(page, "r, the signer's secret nonce", run.r.get());
    number(page, "t = r^e mod n, the commitment", run.t.get());
    number(page, "h = MD5(t || \"hello\" || 25 zero bytes)", h.get());
    number(page, "s = g * r^h mod n, the answer", run.s.get());
    paragraph(page, "Anyone who knows n, e and i checks it: s^e = i^(e*d) * r^(e*h) = i * t^h "
                    "(mod~n), since i^(e*d) = i. The verifier computes both sides:");
    show_sides(page, run.lhs.get(), "i", run.rhs.get(),
               "s^e = i * t^h (mod~n): the signature verifies.",
               "s^e differs from i * t^h: the signature does not verify.");
}

// The run's key material, then its sequence.
bool show_demonstration(Page &page, DemoRun &run, KeyStep key_step)
{
    if (const char *failed = run_sequence(run, key_step)) {
        could_not(page, failed);
        return false;
    }
    number(page, "n, the modulus", run.n.get());
    number(page, "e, the public exponent", run.e.get());
    number(page, "d, the private exponent", run.d.get());
    show_sequence(page, run);
    // Looks at the page because number and show_sequence report failures only there. A signature
    // that did not verify still gives true: it is in page.wrong, and the run's numbers exist for
    // the next part.
    return page.failed.empty();
}

// ---- 3: the forgery under e = 3 -------------------------------------------------------

void show_forgery_steps(Page &page, const Forgery &forgery, const char *i_name, const char *e_text)
{
    // i_name and e_text only change the wording, so they must name the values that forge was
    // given. The forgery must have succeeded: otherwise k and s were not set by its last try.
    const std::string i(i_name);
    const std::string e(e_text);
    paragraph(page, "Step 1: pick a in {1,~2} (by turns) and any b below n.");
    // forge sets a to 2 - tries % 2: 1 on odd tries, 2 on even ones. Under e = 3, a = 1 needs h =
    // 2 mod 3 and a = 2 needs h = 1 mod 3; when h is a multiple of 3 neither would do, and only a
    // new t can help.
    number(page, "a", forgery.a.get());
    number(page, "b", forgery.b.get());
    paragraph(page, "Step 2: commit to t = " + i + "^a * b^" + e
                        + " mod n. The forger does not know r with t = r^e, but knows how t "
                          "is made of "
                        + i + ".");
    number(page, "t = " + i + "^a * b^" + e + " mod n", forgery.t.get());
    paragraph(page, "Step 3: h is the verifier's hash of t and the message: the forger cannot "
                    "choose it, only compute it.");
    number(page, "h, the verifier's hash", forgery.h.get());
    paragraph(page, "Step 4: if " + e + " divides 1~+~a*h, let k = (1~+~a*h)/" + e
                        + "; otherwise go back to step 1. h is as good as random modulo " + e
                        + ", so a try succeeds about once in " + e + "; this search took "
                        + std::to_string(forgery.tries)
                        + (forgery.tries == 1 ? " try." : " tries."));
    number(page, "1+a*h", forgery.exponent.get());
    number(page, "k = (1+a*h)/" + e, forgery.k.get());
    paragraph(page, "Step 5: answer s = " + i
                        + "^k * b^h mod n: the signer's answer g * r^h, "
                          "with "
                        + i + "^k standing in for the user key and b for r.");
    // A small case with n = 55, e = 3, i = 2, a = 1 and b = 2: t = 2 * 8 = 16. If h came out as 2,
    // k = (1 + 2)/3 = 1 and s = 2 * 2^2 = 8. Then s^3 = 512 and i * t^h = 2 * 256 = 512, both 17
    // mod 55.
    number(page, "s = " + i + "^k * b^h mod n", forgery.s.get());
}

// ---- 4: the same attempt under the ibs profile ---------------------------------------

// What part 4 computes on: a fresh authority of the profile, the identity's value I, the
// message's digest M, and the forger's search.
struct ProfileRun {
    // The allocations here may give null: make_profile_run checks ctx, i and three, and forge
    // checks the numbers inside forgery.
    BnCtxPtr ctx{BN_CTX_new()};
    AuthorityKey authority;
    BignumPtr i{BN_new()};
    BignumPtr three{BN_new()};
    FileDigest m{};
    Forgery forgery;
    // Filled by forge_under_profile once the search has succeeded, and read by show_checks.
    Signature forged;
};

// Fixed width, big-endian, with zeros in front: 0 becomes modulus_bytes zero bytes, which the zero
// signature relies on. A number too wide for that makes BN_bn2binpad return -1, and so gives
// false.
bool put_number(Bytes &octets, const BIGNUM *x)
{
    octets.assign(modulus_bytes, 0);
    return BN_bn2binpad(x, octets.data(), static_cast<int>(octets.size()))
           == static_cast<int>(modulus_bytes);
}

// A signature of the identity "23" in the namespace "file", as its file would hold it.
bool as_signature(const ProfileRun &run, const BIGNUM *t, const BIGNUM *s, Signature &signature)
{
    signature.authority = run.authority.pub.fingerprint;
    signature.identity = demo_identity;
    signature.ns = default_namespace;
    return put_number(signature.t, t) && put_number(signature.s, s);
}

bool make_profile_run(ProfileRun &run)
{
    unsigned int length = 0;
    const std::string message(forged_message);
    if (run.ctx == nullptr || run.i == nullptr || run.three == nullptr
        || BN_set_word(run.three.get(), 3) != 1
        || EVP_Digest(message.data(), message.size(), run.m.data(), &length, EVP_sha512(), nullptr)
               != 1)
        return false;
    return generate_authority_key(run.authority).ok()
           && identity_value(run.i.get(), run.authority.pub, demo_identity, run.ctx.get()).ok();
}

void show_authority(Page &page, const ProfileRun &run)
{
    const AuthorityPublicKey &pub = run.authority.pub;
    paragraph(page, "A fresh authority of the profile: an RSA key with a 3072-bit n and "
                    "e~=~2^256~+~297, the smallest prime above 2^256. Its fingerprint A is "
                    "SHA-256 of its public key, 452 bytes of DER that hold n and e.");
    number(page, "n, the authority's modulus", pub.n.get());
    number(page, "e = 2^256 + 297, the public exponent", pub.e.get());
    octets(page, "A = SHA-256(the public key), the fingerprint", pub.fingerprint.data(),
           pub.fingerprint.size());
    paragraph(page, "The same identity, now as text, and the forger's message. The namespace "
                    "says what a signature is for. M is SHA-512 of the message, and the "
                    "identity's value is I = OS2IP(SHAKE256(\"ibs-v1 identity\" || A || "
                    "len32(ID) || ID, 400 bytes)) mod n.");
    text_value(page, "ID", demo_identity, "the identity");
    text_value(page, "NS", default_namespace, "the namespace");
    text_value(page, "m", forged_message, "the message");
    line_break(page);
    octets(page, "M = SHA-512(m)", run.m.data(), run.m.size());
    number(page, "I, the identity's value", run.i.get());
}

// A signature made with the identity's user key verifies: the refusals below are the
// forgery's, not a verifier that refuses everything.
void show_honest(Page &page, const ProfileRun &run)
{
    UserKey user;
    Signature signature;
    if (!extract_user_key(run.authority, demo_identity, user).ok()
        || !sign_digest(user, default_namespace, run.m, signature).ok()) {
        could_not(page, "the honest signature");
        return;
    }
    paragraph(page, "The authority's user key g = I^d mod n for the identity signs m as ibs "
                    "sign does, and ibs's verifier checks the signature, whose numbers are not "
                    "shown.");
    const Status got = verify_digest(run.authority.pub, demo_identity, run.i.get(),
                                     default_namespace, run.m, signature);
    if (got.code == IBS_FAILURE) {
        could_not(page, "the honest signature's check");
        return;
    }
    verdict(page, got.ok(), "ibs's verifier accepts that signature: good.",
            "ibs's verifier refuses an honest signature: " + got.why + ".");
}

bool forge_under_profile(ProfileRun &run, Page &page)
{
    const AuthorityPublicKey &pub = run.authority.pub;
    const VerifierHash bound = [&run, &pub](BIGNUM *h, const BIGNUM *t) {
        return challenge_value(h, pub, demo_identity, default_namespace, t, run.m).ok();
    };
    if (const char *failed =
            forge(run.forgery, pub.n.get(), run.three.get(), run.i.get(), bound, run.ctx.get())) {
        could_not(page, failed);
        return false;
    }
    if (!run.forgery.forged) {
        verdict(page, false, "", "no try of 64 gave 3 | 1~+~a*h.");
        return false;
    }
    if (!as_signature(run, run.forgery.t.get(), run.forgery.s.get(), run.forged)) {
        could_not(page, "the forged signature");
        return false;
    }
    return true;
}

void show_attempt(Page &page, ProfileRun &run)
{
    heading(page, "4.2 The forger's attempt", '-');
    paragraph(page, "The forger knows n, e, A, ID, NS and M, and repeats part 3 with e~=~3. "
                    "Only h is the profile's: h = OS2IP(SHA-256(\"ibs-v1 challenge\" || A || "
                    "len32(ID) || ID || len32(NS) || NS || I2OSP(t, 384) || M)), a hash "
                    "bound to the authority, the identity, the namespace, t and the message.");
    if (!forge_under_profile(run, page))
        return;
    show_forgery_steps(page, run.forgery, "I", "3");

    const AuthorityPublicKey &pub = run.authority.pub;
    const BignumPtr s_3(BN_new());
    const BignumPtr s_e(BN_new());
    const BignumPtr rhs(BN_new());
    // The same s, t and h go through both calls; only the exponent differs, 3 and then the
    // authority's e. The right side has no e in it, so the second call writes rhs again with the
    // same value.
    if (s_3 == nullptr || s_e == nullptr || rhs == nullptr
        || check_sides(s_3.get(), rhs.get(), run.forgery.s.get(), run.forgery.t.get(), run.i.get(),
                       run.three.get(), run.forgery.h.get(), pub.n.get(), run.ctx.get())
               != nullptr
        || check_sides(s_e.get(), rhs.get(), run.forgery.s.get(), run.forgery.t.get(), run.i.get(),
                       pub.e.get(), run.forgery.h.get(), pub.n.get(), run.ctx.get())
               != nullptr) {
        could_not(page, "the sides");
        return;
    }
    paragraph(page, "The forger's own equation holds, as in part 3: s^3 = I * t^h (mod~n). "
                    "But the verifier raises s to the authority's e, not to 3:");
    number(page, "s^3 mod n", s_3.get());
    number(page, "s^e mod n", s_e.get());
    number(page, "I*t^h mod n", rhs.get());
    verdict(page, BN_cmp(s_3.get(), rhs.get()) == 0, "s^3 = I * t^h: the forger's equation holds.",
            "s^3 differs from I * t^h: the forger's equation fails.");
    // Turned round: here the sides must differ for the walk to be right, so equal sides are what
    // gets recorded as wrong.
    verdict(page, BN_cmp(s_e.get(), rhs.get()) != 0,
            "s^e differs from I * t^h: the forgery fails the profile's equation.",
            "s^e = I * t^h: the forgery passes the profile's equation.");
}

// The authority's n with e = 3, the key that the forgery would need, as the library holds
// a public key.
bool small_exponent_key(const BIGNUM *n, const BIGNUM *three, PkeyPtr &key)
{
    // The builder keeps pointers to n and three rather than copies, so both must live until
    // OSSL_PARAM_BLD_to_param has made the array.
    const Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> build(OSSL_PARAM_BLD_new());
    if (build == nullptr || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n) != 1
        || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, three) != 1)
        return false;
    const Owned<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(build.get()));
    const PkeyCtxPtr pctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *made = nullptr;
    if (params == nullptr || pctx == nullptr || EVP_PKEY_fromdata_init(pctx.get()) != 1
        || EVP_PKEY_fromdata(pctx.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return false;
    key.reset(made);
    return true;
}

void show_key_check(Page &page, const ProfileRun &run)
{
    PkeyPtr key;
    if (!small_exponent_key(run.authority.pub.n.get(), run.three.get(), key)) {
        could_not(page, "the key with e = 3");
        return;
    }
    AuthorityPublicKey read;
    const std::string why = authority_public_from_pkey(key.get(), read).why;
    // A reader that could not read the key at all has not refused it for its exponent.
    const bool refused = why.rfind("not an authority key of this profile", 0) == 0;
    paragraph(page, "1. The key. ibs takes only an authority key with a 3072-bit n and "
                    "e~=~2^256~+~297. The authority's own n with e~=~3, the key the forgery "
                    "would need, is offered to its reader:");
    verdict(page, refused, "the reader refuses it: " + why + ".",
            why.empty() ? "the reader takes a key with e~=~3." : "the reader: " + why + ".");
}

void show_checks(Page &page, const ProfileRun &run)
{
    heading(page, "4.3 What each of the verifier's checks does with it", '-');
    show_key_check(page, run);
    paragraph(page, "2. The names. The forgery names A, the identity " + quoted(demo_identity)
                        + " and the namespace " + quoted(default_namespace)
                        + ", the ones the verifier expects, so this check lets it through. "
                          "They are in h as well: a signature whose names are rewritten to "
                          "another authority, identity or namespace has another h, and fails "
                          "the equation.");
    paragraph(page, "3. The range. 0~<~t~<~n and 0~<~s~<~n hold for the forger's t and s, so "
                    "this check lets it through too.");
    paragraph(page, "4. The equation. s^e = I * t^h fails. For s to be an e-th root the "
                    "forger needs e to divide 1~+~a*h. With a in {1,~2}, 1~+~a*h is below "
                    "2e, so only one h in 2^256 would do; with any other a the forger still "
                    "fixes a in t before the hash gives h, and 1~+~a*h is a multiple of the "
                    "prime e with chance 1/e, below 2^-256, a try. ibs's verifier, on the "
                    "forgery:");
    const Status got = verify_digest(run.authority.pub, demo_identity, run.i.get(),
                                     default_namespace, run.m, run.forged);
    if (got.code == IBS_FAILURE) {
        could_not(page, "the forgery's check");
        return;
    }
    verdict(page, got.code == IBS_BAD_SIGNATURE,
            "it refuses the forgery: bad signature: " + got.why + ".", "it accepts the forgery.");
}

void show_zero(Page &page, const ProfileRun &run)
{
    heading(page, "4.4 The zero signature", '-');
    const AuthorityPublicKey &pub = run.authority.pub;
    const BignumPtr zero(BN_new());
    const BignumPtr h(BN_new());
    const BignumPtr lhs(BN_new());
    const BignumPtr rhs(BN_new());
    Signature signature;
    if (zero == nullptr || h == nullptr || lhs == nullptr || rhs == nullptr
        || !challenge_value(h.get(), pub, demo_identity, default_namespace, zero.get(), run.m).ok()
        || check_sides(lhs.get(), rhs.get(), zero.get(), zero.get(), run.i.get(), pub.e.get(),
                       h.get(), pub.n.get(), run.ctx.get())
               != nullptr
        || !as_signature(run, zero.get(), zero.get(), signature)) {
        could_not(page, "the zero signature");
        return;
    }
    paragraph(page, "(t,~s) = (0,~0) needs no key at all: s^e = 0 and I * t^h = 0 whenever h "
                    "is not 0, so without the range check it would verify for every "
                    "identity and every message.");
    number(page, "t = 0", zero.get());
    number(page, "s = 0", zero.get());
    number(page, "h, the profile's hash of t = 0", h.get());
    show_sides(page, lhs.get(), "I", rhs.get(),
               "s^e = I * t^h: without the range check, (0,~0) would verify.",
               "s^e differs from I * t^h for (0,~0).");
    paragraph(page, "ibs's verifier checks 0~<~t~<~n and 0~<~s~<~n before the equation:");
    const Status got =
        verify_digest(pub, demo_identity, run.i.get(), default_namespace, run.m, signature);
    if (got.code == IBS_FAILURE) {
        could_not(page, "the zero signature's check");
        return;
    }
    verdict(page, got.code == IBS_BAD_SIGNATURE && got.why == "t is out of range",
            "it refuses (0,~0): bad signature: " + got.why + ".",
            "it does not refuse (0,~0) for its range: " + got.why + ".");
}

}  // namespace

// seed is null when none was given; a pointer is needed because 0 is a valid seed.
void walk_opening(Page &page, const std::uint64_t *seed)
{
    heading(page, "ibs explain: Shamir's identity-based signature, number by number", '=');
    if (seed != nullptr)
        paragraph(page, "Seed " + std::to_string(*seed)
                            + ": these numbers are not random. The same seed gives the same "
                              "walk; without --seed every run draws fresh numbers.");
    else
        paragraph(page, "Fresh numbers from the library's random generator: every run "
                        "differs (ibs explain --seed N repeats one).");
    paragraph(page, "Each number is in decimal, with its size in bits at the right. A key "
                    "authority knows the private exponent d of an RSA modulus n with public "
                    "exponent e; an identity's number is its public key.");
}

void walk_built_key(Walk & /*walk*/, Page &page)
{
    heading(page, "1. The first demonstration: a key built by hand", '=');
    paragraph(page, "The authority multiplies two fresh 256-bit primes p and q into the "
                    "modulus n. It reads the public exponent e from the text \"1L\" as "
                    "hexadecimal: the reader stops at the letter, so e~=~1. The private "
                    "exponent is d = e^-1 mod (p-1)(q-1), which for e~=~1 is 1.");
    // Local, since no later part uses this run. With e = d = 1 the powers vanish: g = i^1 = 35 and
    // t = r mod n.
    DemoRun run;
    show_demonstration(page, run, build_key);
}

void walk_generated_key(Walk &walk, Page &page)
{
    heading(page, "2. The second demonstration: a key from the key generation", '=');
    paragraph(page, "The library generates a 512-bit RSA key pair with e~=~3, and the "
                    "authority takes n, e and d from it. The rest is the first run's "
                    "sequence, on the same identity and message.");
    // The run is kept in walk because part 3 forges under this key's n and e. On a failure the
    // paragraph on sizes is left out, as it speaks of numbers that may not exist.
    if (!show_demonstration(page, walk.generated, generate_key))
        return;
    paragraph(page, "The sizes: n has 512 bits and d nearly as many, e~=~3 has 2; g, t, s "
                    "and both sides are below n; r has exactly 512 bits, and h, an MD5 "
                    "digest, at most 128.");
}

// cppcheck-suppress constParameterCallback ; every part has one type, and part 2 fills walk
void walk_forgery(Walk &walk, Page &page)
{
    heading(page, "3. The forgery under e = 3", '=');
    const DemoRun &run = walk.generated;
    // Part 3 needs the numbers that part 2 left behind; called without them it reports a failure
    // rather than passing null on.
    if (run.n == nullptr || run.rhs == nullptr) {
        could_not(page, "the second demonstration");
        return;
    }
    paragraph(page, "A forger who knows only part 2's public n, e~=~3 and i~=~35, never d or "
                    "g, signs a message of their own as identity 35, and the "
                    "demonstration's verifier accepts it.");
    text_value(page, "m", forged_message, "the forger's message");
    line_break(page);

    const BnCtxPtr ctx(BN_CTX_new());
    Forgery forgery;
    const VerifierHash md5 = [](BIGNUM *h, const BIGNUM *t) {
        return hash_commitment(h, t, forged_message) == nullptr;
    };
    if (ctx == nullptr) {
        could_not(page, "ctx");
        return;
    }
    if (const char *failed =
            forge(forgery, run.n.get(), run.e.get(), run.i.get(), md5, ctx.get())) {
        could_not(page, failed);
        return;
    }
    if (!forgery.forged) {
        verdict(page, false, "", "no try of 64 gave 3 | 1~+~a*h.");
        return;
    }
    show_forgery_steps(page, forgery, "i", "3");

    const BignumPtr lhs(BN_new());
    const BignumPtr rhs(BN_new());
    // The verifier gets the message, not forgery.h, so it has to find h for itself, and the sides
    // agree only if that h fits the forger's s.
    if (lhs == nullptr || rhs == nullptr
        || verify_signature(lhs.get(), rhs.get(), forgery.s.get(), forgery.t.get(), run.i.get(),
                            run.e.get(), run.n.get(), forged_message, ctx.get())
               != nullptr) {
        could_not(page, "the forgery's check");
        return;
    }
    paragraph(page, "Why it works: s^3 = i^(1+a*h) * b^(3*h) = i * (i^a * b^3)^h = i * t^h "
                    "(mod~n). The forger never took a cube root, so never needed d. The "
                    "demonstration's verifier, on the forgery:");
    show_sides(page, lhs.get(), "i", rhs.get(),
               "s^e = i * t^h (mod~n): the forgery verifies, made without d or g.",
               "s^e differs from i * t^h: the forgery does not verify.");
}

void walk_profile(Walk & /*walk*/, Page &page)
{
    heading(page, "4. Why it fails under the ibs profile", '=');
    ProfileRun run;
    if (!make_profile_run(run)) {
        could_not(page, "the profile's authority");
        return;
    }
    heading(page, "4.1 The authority and the identity", '-');
    show_authority(page, run);
    show_honest(page, run);
    show_attempt(page, run);
    if (!page.failed.empty() || !run.forgery.forged)
        return;
    show_checks(page, run);
    show_zero(page, run);
}

void walk_closing(Page &page)
{
    // page.wrong has gathered entries since the first part, as clearing the text between parts
    // leaves it alone. This gives only their count; the caller reports the lines themselves after
    // this text.
    if (page.wrong.empty())
        last_words(page, "Every verdict came out as the walk says.");
    else
        last_words(page, std::to_string(page.wrong.size())
                             + (page.wrong.size() == 1 ? " verdict" : " verdicts")
                             + " did not come out as the walk says.");
}
