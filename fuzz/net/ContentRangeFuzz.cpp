// Hostile Content-Range values, as a server's 206 answer may carry. A value that parses must
// hold a range inside its total, and must read back the same from its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/ContentRange.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto range = net::detail::ContentRange::Parse(text);
    if (!range)
        return 0;
    if (range->last < range->first || (range->total && range->last >= *range->total))
        std::abort();
    std::string again = "bytes " + std::to_string(range->first) + "-" +
                        std::to_string(range->last) + "/" +
                        (range->total ? std::to_string(*range->total) : "*");
    if (net::detail::ContentRange::Parse(again) != range)
        std::abort();
    return 0;
}
