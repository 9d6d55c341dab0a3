// ibs_extract in process, for scripts/bench-authority.sh: what the server's enrolments are
// measured against. The authority key is read once and warmed by one extraction; then COUNT
// keys of distinct identities are extracted in turn under the clearing allocator, as the
// server runs, and the seconds that each took on average are printed.
//
// Usage: ibs-extract-rate AUTHORITY_KEY COUNT

#include "programs/files/clearing_allocator.h"

#include <ibs.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 3 || !use_clearing_allocator()) {
        (void)std::fputs("usage: ibs-extract-rate AUTHORITY_KEY COUNT\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const long count = std::strtol(argv[2], nullptr, 10);
    ibs_authority *read = nullptr;
    ibs_error error{};
    if (count < 1
        || ibs_authority_read(reinterpret_cast<const uint8_t *>(file.data()), file.size(), nullptr,
                              0, &read, &error)
               != IBS_OK) {
        (void)std::fprintf(stderr, "ibs-extract-rate: %s: %s\n", argv[1], error.reason);
        return 1;
    }
    const std::unique_ptr<ibs_authority, void (*)(ibs_authority *)> authority(read,
                                                                              ibs_authority_free);
    const auto extract = [&](long k) {
        const std::string id = "bench-" + std::to_string(k) + "@example.org";
        ibs_user_key *made = nullptr;
        const ibs_status status = ibs_extract(authority.get(), id.data(), id.size(), &made, &error);
        ibs_user_key_free(made);
        return status == IBS_OK;
    };
    bool extracted = extract(-1);
    const auto start = std::chrono::steady_clock::now();
    for (long k = 0; k < count && extracted; ++k)
        extracted = extract(k);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!extracted) {
        (void)std::fprintf(stderr, "ibs-extract-rate: %s\n", error.reason);
        return 1;
    }
    (void)std::printf("%.6f\n", took.count() / static_cast<double>(count));
    return 0;
}
