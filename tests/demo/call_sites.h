#ifndef IBS_DEMO_TESTS_CALL_SITES_H
#define IBS_DEMO_TESTS_CALL_SITES_H

#include "tests/demo/expected_output.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

// A function that the tests can make fail, and the value that each of the program's calls
// to it computes, in the order in which a run makes them: first in demo_built_key, then in
// demo_generated_key.
struct CallSites {
    const char *symbol;
    std::vector<const char *> built;
    std::vector<const char *> generated;
};

inline void PrintTo(const CallSites &sites, std::ostream *os)
{
    *os << sites.symbol;
}

// Names each case of a table of call sites after its function.
struct CallSiteName {
    std::string operator()(const testing::TestParamInfo<CallSites> &info) const
    {
        return info.param.symbol;
    }
};

inline const CallSites call_sites[] = {
    {"BN_CTX_new", {"ctx"}, {"ctx"}},
    {"BN_CTX_get",
     {"ctx", "ctx", "ctx", "ctx", "ctx", "ctx", "ctx", "ctx"},
     {"ctx", "ctx", "ctx", "ctx"}},
    {"BN_new",
     {"n", "e", "d", "p", "q", "phi", "i", "g", "r", "t", "s", "lhs", "rhs"},
     {"n", "e", "d", "i", "g", "r", "t", "s", "lhs", "rhs"}},
    {"BN_hex2bn", {"e", "i"}, {"i"}},
    {"BN_generate_prime_ex", {"p", "q"}, {}},
    {"BN_sub", {"p-1", "q-1"}, {}},
    {"BN_gcd", {"gcd(p-1,e)", "gcd(q-1,e)"}, {}},
    {"BN_mul", {"n", "phi"}, {}},
    {"BN_sub_word", {"phi", "phi"}, {}},
    {"BN_mod_inverse", {"d"}, {}},
    {"EVP_PKEY_CTX_new_from_name", {}, {"key"}},
    {"EVP_PKEY_keygen_init", {}, {"key"}},
    {"EVP_PKEY_CTX_set_params", {}, {"key"}},
    {"EVP_PKEY_generate", {}, {"key"}},
    {"EVP_PKEY_get_bn_param", {}, {"d", "n", "e"}},
    {"BN_mod_exp", {"g", "t", "s", "rhs", "lhs"}, {"g", "t", "s", "rhs", "lhs"}},
    {"BN_priv_rand", {"r"}, {"r"}},
    {"BN_mod_mul", {"s", "rhs"}, {"s", "rhs"}},
    // Signing and verifying each hash the commitment with the message.
    {"calloc", {"hashBuf", "hashBuf"}, {"hashBuf", "hashBuf"}},
    {"BN_bn2binpad", {"h", "h"}, {"h", "h"}},
    {"EVP_MD_CTX_new", {"h", "h"}, {"h", "h"}},
    {"EVP_DigestInit", {"h", "h"}, {"h", "h"}},
    {"EVP_DigestUpdate", {"h", "h"}, {"h", "h"}},
    {"EVP_DigestFinal_ex", {"h", "h"}, {"h", "h"}},
    {"BN_bin2bn", {"h", "h"}, {"h", "h"}},
};

// How many calls a run makes to sites.symbol.
inline std::size_t calls_per_run(const CallSites &sites)
{
    return sites.built.size() + sites.generated.size();
}

// The whole output of a run whose call k (counted from 1) to sites.symbol failed: that
// demonstration's error line in place of its "cmp: 0", and the prompt.
inline std::string output_failing(const CallSites &sites, std::size_t k)
{
    const std::size_t in_built = sites.built.size();
    if (k <= in_built)
        return "Error -- " + std::string(sites.built[k - 1]) + "\n" + verified + prompt;
    return verified + "Error -- " + sites.generated[k - 1 - in_built] + "\n" + prompt;
}

#endif
