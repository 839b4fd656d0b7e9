#include "net/ContentRange.h"

#include <limits>

namespace net::detail {
namespace {

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Reads decimal digits at the front of `text`; none, or more than 64 bits hold, is nullopt.
std::optional<std::uint64_t> Number(std::string_view& text) {
    std::uint64_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (i == 0)
        return std::nullopt;
    text.remove_prefix(i);
    return value;
}

bool Skip(std::string_view& text, char c) {
    if (text.empty() || text.front() != c)
        return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

std::optional<ContentRange> ContentRange::Parse(std::string_view value) {
    while (!value.empty() && Blank(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && Blank(value.back()))
        value.remove_suffix(1);
    constexpr std::string_view kUnit = "bytes";
    // Units compare without case.
    if (value.size() <= kUnit.size() || !Blank(value[kUnit.size()]))
        return std::nullopt;
    for (std::size_t i = 0; i < kUnit.size(); ++i) {
        if ((value[i] | 0x20) != kUnit[i])
            return std::nullopt;
    }
    value.remove_prefix(kUnit.size());
    while (!value.empty() && Blank(value.front()))
        value.remove_prefix(1);
    ContentRange range;
    auto first = Number(value);
    if (!first || !Skip(value, '-'))
        return std::nullopt;
    auto last = Number(value);
    if (!last || !Skip(value, '/') || *last < *first)
        return std::nullopt;
    range.first = *first;
    range.last = *last;
    if (value == "*")
        return range;
    range.total = Number(value);
    if (!range.total || !value.empty() || range.last >= *range.total)
        return std::nullopt;
    return range;
}

}  // namespace net::detail
