// The namespace check: 1 to 64 bytes of graphic ASCII (as the C locale's isgraph sees it),
// each namespace also a valid identity and printed as it is, its backslashes doubled.

#include "core/text.h"
#include "library/profile/profile.h"

#include "fuzz/promise.h"

#include <cctype>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view ns(reinterpret_cast<const char *>(data), size);
    const Status checked = check_namespace(ns);
    const bool kept = checked.ok();
    const bool graphic = std::all_of(ns.begin(), ns.end(), [](char c) {
        return std::isgraph(static_cast<unsigned char>(c)) != 0;
    });
    require(kept == (!ns.empty() && ns.size() <= max_namespace_bytes && graphic),
            "a namespace is 1 to 64 bytes of graphic ASCII");
    if (!kept) {
        require_reason(checked);
        return 0;
    }
    require(check_identity(ns).ok(), "a namespace is a valid identity");
    require(escape_text(ns) == with_backslashes_doubled(ns), "a namespace is printed as it is");
    return 0;
}
