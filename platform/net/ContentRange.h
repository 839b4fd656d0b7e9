// net::detail::ContentRange: what a 206 answer says it holds, read from its Content-Range
// header. A value type; any thread.
//
//   auto range = net::detail::ContentRange::Parse(" bytes 100-199/1000\r\n");
//   if (range && range->first == have) ...   // nullopt: not a satisfied byte range
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace net::detail {

struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;              // inclusive
    std::optional<std::uint64_t> total;  // none for "*"

    // The header's value, "bytes <first>-<last>/<total or *>", with the blanks and line end
    // a header line carries around it. Nullopt for anything else: another unit, the
    // unsatisfied "bytes */<total>", last before first, last not below the total, a sign,
    // a number past 64 bits.
    static std::optional<ContentRange> Parse(std::string_view value);

    bool operator==(const ContentRange&) const = default;
};

}  // namespace net::detail
