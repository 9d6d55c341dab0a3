// ibs explain as a process. Every number that the walk prints is recomputed here from the
// inputs that it printed (the moduli, exponents, nonces and texts), with the library's
// bare arithmetic and digests rather than the program's steps; then the printed forgeries
// are put to the program's verifiers, which must accept the demonstration's and refuse the
// profile's, and the zero signature.

#include "core/owned.h"
#include "demo/signature/scheme.h"
#include "library/profile/operations.h"
#include "library/profile/profile.h"

#include "tests/support/done.h"
#include "tests/support/row_name.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Octets = std::vector<unsigned char>;

Ran explain(const std::vector<std::string> &args)
{
    std::vector<std::string> command{IBS_PATH, "explain"};
    command.insert(command.end(), args.begin(), args.end());
    return run_program(command, std::filesystem::temp_directory_path().string());
}

// ---- What the walk printed --------------------------------------------------------------

struct Block {
    std::string digits;
    std::size_t size = 0;  // in bits, or in bytes for a hexadecimal block
    bool hex = false;
};

struct Printed {
    // By section ("1", "4.2", ...) and then by the block's name.
    std::map<std::string, std::map<std::string, Block>> blocks;
    std::map<std::string, std::map<std::string, std::string>> texts;
    std::vector<std::string> verdicts;
    std::vector<std::string> lines;
};

bool all_of(const std::string &text, const char *set)
{
    return !text.empty() && text.find_first_not_of(set) == std::string::npos;
}

bool is_rule(const std::string &line)
{
    return all_of(line, "=") || all_of(line, "-");
}

// "NAME ... 512 bits" or "NAME ... 32 bytes": the name, the size and its unit.
bool read_label(const std::string &line, std::string &name, Block &block)
{
    std::istringstream words(line);
    std::vector<std::string> all;
    for (std::string word; words >> word;)
        all.push_back(word);
    if (all.size() < 3 || line.size() != 80)
        return false;
    const std::string &unit = all.back();
    const std::string &size = all[all.size() - 2];
    if ((unit.rfind("bit", 0) != 0 && unit.rfind("byte", 0) != 0) || !all_of(size, "0123456789"))
        return false;
    name = all.front();
    if (name.back() == ',')
        name.pop_back();
    block.size = std::stoul(size);
    block.hex = unit.rfind("byte", 0) == 0;
    return true;
}

// A line "NAME = "TEXT", what it is".
bool read_text(const std::string &line, std::string &name, std::string &text)
{
    const std::size_t equals = line.find(" = \"");
    const std::size_t close = line.find("\", ");
    if (equals == std::string::npos || close == std::string::npos || close < equals
        || line.find(' ') != equals)
        return false;
    name = line.substr(0, equals);
    text = line.substr(equals + 4, close - equals - 4);
    return true;
}

Printed parse(const std::string &out)
{
    Printed printed;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        printed.lines.push_back(line);
    std::string section = "0";
    const std::vector<std::string> &lines = printed.lines;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        std::string name;
        std::string text;
        Block block;
        if (k + 1 < lines.size() && is_rule(lines[k + 1]) && !lines[k].empty()) {
            section = lines[k].substr(0, lines[k].find(' '));
            if (section.back() == '.')
                section.pop_back();
        } else if (read_label(lines[k], name, block)) {
            while (k + 1 < lines.size() && lines[k + 1].rfind("    ", 0) == 0)
                block.digits += lines[++k].substr(4);
            printed.blocks[section][name] = block;
        } else if (read_text(lines[k], name, text)) {
            printed.texts[section][name] = text;
        } else if (lines[k].rfind("Verdict: ", 0) == 0) {
            std::string said = lines[k];
            while (k + 1 < lines.size() && !lines[k + 1].empty())
                said += " " + lines[++k];
            printed.verdicts.push_back(said);
        }
    }
    return printed;
}

// ---- Numbers, recomputed with the library's bare arithmetic -----------------------------

struct Numbers {
    BnCtxPtr ctx{BN_CTX_new()};
    std::vector<BignumPtr> held;

    BIGNUM *fresh()
    {
        held.emplace_back(BN_new());
        return held.back().get();
    }

    BIGNUM *word(BN_ULONG w)
    {
        BIGNUM *x = fresh();
        EXPECT_EQ(BN_set_word(x, w), 1);
        return x;
    }

    BIGNUM *from_bytes(const Octets &bytes)
    {
        return BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), fresh());
    }

    BIGNUM *pow(const BIGNUM *x, const BIGNUM *y, const BIGNUM *n)
    {
        BIGNUM *z = fresh();
        EXPECT_EQ(BN_mod_exp(z, x, y, n, ctx.get()), 1);
        return z;
    }

    BIGNUM *mul(const BIGNUM *x, const BIGNUM *y, const BIGNUM *n)
    {
        BIGNUM *z = fresh();
        EXPECT_EQ(BN_mod_mul(z, x, y, n, ctx.get()), 1);
        return z;
    }
};

Octets from_hex(const std::string &hex)
{
    Octets bytes;
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
    return bytes;
}

Octets digest(const EVP_MD *md, const Octets &data, std::size_t out = 0)
{
    const MdCtxPtr ctx(EVP_MD_CTX_new());
    Octets result(out == 0 ? static_cast<std::size_t>(EVP_MD_get_size(md)) : out);
    unsigned int length = 0;
    EXPECT_TRUE(ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1
                && EVP_DigestUpdate(ctx.get(), data.data(), data.size()) == 1);
    if (out == 0)
        EXPECT_EQ(EVP_DigestFinal_ex(ctx.get(), result.data(), &length), 1);
    else
        EXPECT_EQ(EVP_DigestFinalXOF(ctx.get(), result.data(), result.size()), 1);
    return result;
}

Octets bytes_of(const BIGNUM *x, std::size_t size)
{
    Octets out(size);
    EXPECT_EQ(BN_bn2binpad(x, out.data(), static_cast<int>(size)), static_cast<int>(size));
    return out;
}

void append(Octets &to, const Octets &more)
{
    to.insert(to.end(), more.begin(), more.end());
}

void append(Octets &to, const std::string &text)
{
    to.insert(to.end(), text.begin(), text.end());
}

void append_counted(Octets &to, const std::string &text)
{
    const auto n = static_cast<std::uint32_t>(text.size());
    append(to, Octets{static_cast<unsigned char>(n >> 24U), static_cast<unsigned char>(n >> 16U),
                      static_cast<unsigned char>(n >> 8U), static_cast<unsigned char>(n)});
    append(to, text);
}

// The demonstration's h: MD5 of t's own bytes, the message, zeros to fill 30 bytes.
BIGNUM *demo_hash(Numbers &x, const BIGNUM *t, const std::string &m)
{
    Octets data = bytes_of(t, static_cast<std::size_t>(BN_num_bytes(t)));
    append(data, m);
    data.resize(data.size() + 30 - m.size(), 0);
    return x.from_bytes(digest(EVP_md5(), data));
}

// One section's printed numbers, each checked against its own size on the way.
class Section {
public:
    Section(const Printed &printed, const std::string &name) : id(name)
    {
        const auto found = printed.blocks.find(name);
        if (found != printed.blocks.end())
            blocks = found->second;
        const auto found_texts = printed.texts.find(name);
        if (found_texts != printed.texts.end())
            texts = found_texts->second;
    }

    const BIGNUM *operator()(const std::string &name)
    {
        const Block &block = find(name);
        BIGNUM *value = numbers.fresh();
        EXPECT_FALSE(block.hex) << id << " " << name;
        EXPECT_GT(BN_dec2bn(&value, block.digits.c_str()), 0) << id << " " << name;
        EXPECT_EQ(static_cast<std::size_t>(BN_num_bits(value)), block.size) << id << " " << name;
        return value;
    }

    Octets octets(const std::string &name)
    {
        const Block &block = find(name);
        EXPECT_TRUE(block.hex) << id << " " << name;
        Octets bytes = from_hex(block.digits);
        EXPECT_EQ(bytes.size(), block.size) << id << " " << name;
        return bytes;
    }

    std::string text(const std::string &name)
    {
        EXPECT_EQ(texts.count(name), 1U) << id << " prints no text " << name;
        return texts[name];
    }

    // The printed number name is value.
    void expect(const std::string &name, const BIGNUM *value)
    {
        EXPECT_EQ(BN_cmp((*this)(name), value), 0) << id << ": " << name << " is not recomputed";
    }

    Numbers numbers;

private:
    const Block &find(const std::string &name)
    {
        static const Block none;
        const auto found = blocks.find(name);
        if (found == blocks.end()) {
            ADD_FAILURE() << id << " prints no number " << name;
            return none;
        }
        return found->second;
    }

    std::string id;
    std::map<std::string, Block> blocks;
    std::map<std::string, std::string> texts;
};

// ---- The walk's parts --------------------------------------------------------------------

// A demonstration's run, from its n, e, d and r and the fixed identity and message.
void check_demonstration(Section &run, BN_ULONG e_word)
{
    Numbers &x = run.numbers;
    const BIGNUM *n = run("n");
    const BIGNUM *e = run("e");
    const BIGNUM *d = run("d");
    const BIGNUM *r = run("r");
    EXPECT_EQ(BN_num_bits(n), 512);
    EXPECT_EQ(BN_num_bits(r), 512);
    EXPECT_EQ(BN_cmp(e, x.word(e_word)), 0);
    // d undoes e: (w^e)^d = w for a few w.
    for (const BN_ULONG w : {2UL, 35UL, 65537UL})
        EXPECT_EQ(BN_cmp(x.pow(x.pow(x.word(w), e, n), d, n), x.word(w)), 0) << w;

    const BIGNUM *i = x.word(0x23);
    run.expect("i", i);
    const BIGNUM *g = x.pow(i, d, n);
    run.expect("g", g);
    const BIGNUM *t = x.pow(r, e, n);
    run.expect("t", t);
    const BIGNUM *h = demo_hash(x, t, "hello");
    run.expect("h", h);
    const BIGNUM *s = x.mul(g, x.pow(r, h, n), n);
    run.expect("s", s);
    run.expect("s^e", x.pow(s, e, n));
    run.expect("i*t^h", x.mul(i, x.pow(t, h, n), n));
}

struct Forged {
    const BIGNUM *t = nullptr;
    const BIGNUM *s = nullptr;
    const BIGNUM *h = nullptr;
};

// The forger's steps from the printed a and b: t = i^a * b^3, 3 | 1 + a*h, k, s.
template <typename Hash>
Forged check_forger(Section &steps, const BIGNUM *n, const BIGNUM *i, Hash hash)
{
    Numbers &x = steps.numbers;
    const BIGNUM *a = steps("a");
    const BIGNUM *b = steps("b");
    EXPECT_TRUE(BN_is_word(a, 1) || BN_is_word(a, 2));
    EXPECT_LT(BN_cmp(b, n), 0);
    Forged forged;
    forged.t = x.mul(x.pow(i, a, n), x.pow(b, x.word(3), n), n);
    steps.expect("t", forged.t);
    forged.h = hash(forged.t);
    steps.expect("h", forged.h);
    BIGNUM *exponent = x.fresh();
    EXPECT_TRUE(BN_mul(exponent, a, forged.h, x.ctx.get()) == 1 && BN_add_word(exponent, 1) == 1);
    steps.expect("1+a*h", exponent);
    BIGNUM *k = x.fresh();
    BIGNUM *remainder = x.fresh();
    EXPECT_EQ(BN_div(k, remainder, exponent, x.word(3), x.ctx.get()), 1);
    EXPECT_TRUE(BN_is_zero(remainder));
    steps.expect("k", k);
    forged.s = x.mul(x.pow(i, k, n), x.pow(b, forged.h, n), n);
    steps.expect("s", forged.s);
    return forged;
}

// Part 3: against part 2's public n, e and i.
void check_demonstration_forgery(const Printed &printed)
{
    Section key(printed, "2");
    Section steps(printed, "3");
    Numbers &x = steps.numbers;
    const BIGNUM *n = key("n");
    const BIGNUM *e = key("e");
    const BIGNUM *i = key("i");
    const std::string m = steps.text("m");
    const Forged forged =
        check_forger(steps, n, i, [&](const BIGNUM *t) { return demo_hash(x, t, m); });
    const BIGNUM *lhs = x.pow(forged.s, e, n);
    const BIGNUM *rhs = x.mul(i, x.pow(forged.t, forged.h, n), n);
    steps.expect("s^e", lhs);
    steps.expect("i*t^h", rhs);
    EXPECT_EQ(BN_cmp(lhs, rhs), 0);

    // The demonstration's own verifier accepts it.
    BIGNUM *got_lhs = x.fresh();
    BIGNUM *got_rhs = x.fresh();
    ASSERT_EQ(
        verify_signature(got_lhs, got_rhs, forged.s, forged.t, i, e, n, m.c_str(), x.ctx.get()),
        nullptr);
    EXPECT_EQ(BN_cmp(got_lhs, got_rhs), 0) << "the demonstration's verifier refuses the forgery";
}

// The authority's 452 bytes, from its printed n and e and the profile's fixed DER.
Octets authority_spki(const BIGNUM *n, const BIGNUM *e)
{
    Octets der = from_hex("308201c0300d06092a864886f70d0101010500038201ad00308201a802820181"
                          "00");
    append(der, bytes_of(n, 384));
    append(der, Octets{0x02, 0x21});
    append(der, bytes_of(e, 33));
    return der;
}

struct ProfileInputs {
    const BIGNUM *n = nullptr;
    const BIGNUM *e = nullptr;
    const BIGNUM *i = nullptr;
    Octets a;  // the fingerprint
    Octets m;  // the message's digest
    std::string id;
    std::string ns;
};

// h = OS2IP(SHA-256("ibs-v1 challenge" || A || len32(ID) || ID || len32(NS) || NS
//     || I2OSP(t, 384) || M)).
BIGNUM *challenge(Numbers &x, const ProfileInputs &in, const BIGNUM *t)
{
    Octets data;
    append(data, std::string("ibs-v1 challenge"));
    append(data, in.a);
    append_counted(data, in.id);
    append_counted(data, in.ns);
    append(data, bytes_of(t, 384));
    append(data, in.m);
    return x.from_bytes(digest(EVP_sha256(), data));
}

ProfileInputs check_authority(Section &authority)
{
    Numbers &x = authority.numbers;
    ProfileInputs in;
    in.n = authority("n");
    in.e = authority("e");
    EXPECT_EQ(BN_num_bits(in.n), 3072);
    BIGNUM *profile_e = x.fresh();
    EXPECT_TRUE(BN_set_bit(profile_e, 256) == 1 && BN_add_word(profile_e, 297) == 1);
    EXPECT_EQ(BN_cmp(in.e, profile_e), 0);
    in.a = authority.octets("A");
    EXPECT_EQ(in.a, digest(EVP_sha256(), authority_spki(in.n, in.e)));
    in.id = authority.text("ID");
    in.ns = authority.text("NS");
    Octets message;
    append(message, authority.text("m"));
    in.m = authority.octets("M");
    EXPECT_EQ(in.m, digest(EVP_sha512(), message));

    Octets data;
    append(data, std::string("ibs-v1 identity"));
    append(data, in.a);
    append_counted(data, in.id);
    BIGNUM *i = x.fresh();
    EXPECT_EQ(BN_mod(i, x.from_bytes(digest(EVP_shake256(), data, 400)), in.n, x.ctx.get()), 1);
    authority.expect("I", i);
    in.i = i;
    return in;
}

// The program's verifier on printed numbers, under the printed authority.
Status verify_printed(const ProfileInputs &in, const BIGNUM *t, const BIGNUM *s)
{
    AuthorityPublicKey authority;
    const Octets spki = authority_spki(in.n, in.e);
    EXPECT_TRUE(done(read_authority_spki(spki.data(), spki.size(), authority)));
    Signature signature;
    std::copy(in.a.begin(), in.a.end(), signature.authority.begin());
    signature.identity = in.id;
    signature.ns = in.ns;
    const Octets t_bytes = bytes_of(t, 384);
    const Octets s_bytes = bytes_of(s, 384);
    signature.t.assign(t_bytes.begin(), t_bytes.end());
    signature.s.assign(s_bytes.begin(), s_bytes.end());
    FileDigest m{};
    std::copy(in.m.begin(), in.m.end(), m.begin());
    return verify_digest(authority, in.id, in.i, in.ns, m, signature);
}

// Part 4: the authority, the forger's attempt, the key with e = 3 and the zero signature.
void check_profile(const Printed &printed)
{
    Section authority(printed, "4.1");
    const ProfileInputs in = check_authority(authority);

    Section attempt(printed, "4.2");
    Numbers &x = attempt.numbers;
    const Forged forged =
        check_forger(attempt, in.n, in.i, [&](const BIGNUM *t) { return challenge(x, in, t); });
    const BIGNUM *rhs = x.mul(in.i, x.pow(forged.t, forged.h, in.n), in.n);
    attempt.expect("s^3", x.pow(forged.s, x.word(3), in.n));
    attempt.expect("s^e", x.pow(forged.s, in.e, in.n));
    attempt.expect("I*t^h", rhs);
    EXPECT_EQ(BN_cmp(x.pow(forged.s, x.word(3), in.n), rhs), 0);
    const Status forgery = verify_printed(in, forged.t, forged.s);
    EXPECT_EQ(forgery.code, IBS_BAD_SIGNATURE) << forgery.why;

    // The profile's reader refuses the authority's n with e = 3.
    AuthorityPublicKey small;
    const Octets spki = authority_spki(in.n, x.word(3));
    EXPECT_EQ(read_authority_spki(spki.data(), spki.size(), small).code, IBS_MALFORMED);

    Section zero(printed, "4.4");
    Numbers &z = zero.numbers;
    const BIGNUM *nothing = z.word(0);
    zero.expect("t", nothing);
    zero.expect("s", nothing);
    const BIGNUM *h = challenge(z, in, nothing);
    zero.expect("h", h);
    zero.expect("s^e", z.pow(nothing, in.e, in.n));
    zero.expect("I*t^h", z.mul(in.i, z.pow(nothing, h, in.n), in.n));
    const Status zero_signature = verify_printed(in, nothing, nothing);
    EXPECT_EQ(zero_signature.code, IBS_BAD_SIGNATURE);
    EXPECT_EQ(zero_signature.why, "t is out of range");
}

// The verdicts, in order: each as the walk says it must come out.
const std::string refused_key = "Verdict: the reader refuses it: not an authority key of this "
                                "profile: its public exponent is not 2^256 + 297.";
const std::string refused_forgery = "Verdict: it refuses the forgery: bad signature: the "
                                    "signature does not match the file.";
const std::vector<std::string> verdicts = {
    "Verdict: s^e = i * t^h (mod n): the signature verifies.",
    "Verdict: s^e = i * t^h (mod n): the signature verifies.",
    "Verdict: s^e = i * t^h (mod n): the forgery verifies, made without d or g.",
    "Verdict: ibs's verifier accepts that signature: good.",
    "Verdict: s^3 = I * t^h: the forger's equation holds.",
    "Verdict: s^e differs from I * t^h: the forgery fails the profile's equation.",
    refused_key,
    refused_forgery,
    "Verdict: s^e = I * t^h: without the range check, (0, 0) would verify.",
    "Verdict: it refuses (0, 0): bad signature: t is out of range.",
};

struct Walked {
    const char *name;
    std::vector<std::string> args;
    bool seeded;
};

void PrintTo(const Walked &row, std::ostream *os)
{
    *os << row.name;
}

class ExplainTest : public testing::TestWithParam<Walked> {};

// Terms of the walk's formulas that a line break must never split.
const std::vector<std::string> unbroken_terms = {
    "(mod n)", "2^256 + 297", "1 + a*h", "{1, 2}", "(0, 0)", "(t, s)", "0 < t < n", "0 < s < n"};

std::size_t count_of(const std::string &text, const std::string &term)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(term); at != std::string::npos; at = text.find(term, at + 1))
        ++count;
    return count;
}

// A term split by a line break is found in the lines joined, and not in the lines alone.
void expect_terms_whole(const std::vector<std::string> &lines)
{
    std::string joined;
    for (const std::string &line : lines)
        joined += line + " ";
    for (const std::string &term : unbroken_terms) {
        std::size_t whole = 0;
        for (const std::string &line : lines)
            whole += count_of(line, term);
        EXPECT_EQ(whole, count_of(joined, term)) << "a line break splits \"" << term << "\"";
    }
}

// A paragraph that ends in a colon announces what comes next: numbers or a verdict.
void expect_colons_answered(const std::vector<std::string> &lines)
{
    for (std::size_t k = 0; k < lines.size(); ++k) {
        std::string name;
        Block block;
        if (lines[k].empty() || lines[k].back() != ':')
            continue;
        const bool answered =
            k + 2 < lines.size() && lines[k + 1].empty()
            && (read_label(lines[k + 2], name, block) || lines[k + 2].rfind("Verdict: ", 0) == 0);
        EXPECT_TRUE(answered) << "nothing follows \"" << lines[k] << "\"";
    }
}

TEST_P(ExplainTest, EveryPrintedNumberIsRecomputedFromThePrintedInputs)
{
    const Walked &row = GetParam();
    const Ran ran = explain(row.args);
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    const Printed printed = parse(ran.out);

    for (const std::string &line : printed.lines) {
        EXPECT_LE(line.size(), 80U) << line;
        EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) {
            return c >= 0x20 && c < 0x7f;
        })) << line;
        EXPECT_EQ(line.find('~'), std::string::npos) << "an unbroken space shows: " << line;
    }
    expect_terms_whole(printed.lines);
    expect_colons_answered(printed.lines);
    EXPECT_EQ(ran.out.find("not random") != std::string::npos, row.seeded);
    EXPECT_EQ(printed.verdicts, verdicts);
    EXPECT_EQ(printed.lines.back(), "Every verdict came out as the walk says.");

    Section built(printed, "1");
    check_demonstration(built, 1);
    EXPECT_TRUE(BN_is_one(built("d")));
    Section generated(printed, "2");
    check_demonstration(generated, 3);
    check_demonstration_forgery(printed);
    check_profile(printed);
}

INSTANTIATE_TEST_SUITE_P(Runs, ExplainTest,
                         testing::Values(Walked{"fresh", {}, false},
                                         Walked{
                                             "seeded", {"--seed", "18446744073709551615"}, true}),
                         RowName());

// A seed repeats a walk to the byte; without one, and with another, every number is new.
TEST(ExplainSeed, RepeatsItsWalkAndOnlyIts)
{
    const Ran first = explain({"--seed", "7"});
    const Ran again = explain({"--seed=7"});
    const Ran other = explain({"--seed", "8"});
    const Ran fresh = explain({});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(again.out, first.out);
    const auto number = [](const Ran &ran) { return parse(ran.out).blocks["1"]["n"].digits; };
    EXPECT_FALSE(number(first).empty());
    EXPECT_NE(number(other), number(first));
    EXPECT_NE(number(fresh), number(first));
    EXPECT_NE(parse(other.out).blocks["4.1"]["n"].digits,
              parse(first.out).blocks["4.1"]["n"].digits);
}

}  // namespace
