/*
 * Packs a count of seconds since 1970 into a zip entry's date and time words: FromEnvironment
 * fetches the text, Parse turns it into a number, and FromSeconds clamps and packs it.
 */
#include "EntryTime.h"

#include <charconv>
#include <cstdlib>
#include <ctime>

#include "core/Error.h"

namespace pack {

EntryTime EntryTime::FromSeconds(std::int64_t seconds) {
    constexpr std::int64_t kFirst = 315532800;  // 1980-01-01 00:00:00 UTC
    constexpr std::int64_t kLast = 4354819198;  // 2107-12-31 23:59:58 UTC
    if (seconds <= kFirst)
        return EntryTime{};
    if (seconds > kLast)
        seconds = kLast;
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    EntryTime time;
    // The seconds field counts in twos, so an odd second rounds down: 315619203 is 1980-01-02
    // 00:00:03 and gives dosTime 1 and dosDate 34, which is 0 << 9 | 1 << 5 | 2.
    time.dosTime =
        static_cast<std::uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
    time.dosDate = static_cast<std::uint16_t>(((utc.tm_year - 80) << 9) | ((utc.tm_mon + 1) << 5) |
                                              utc.tm_mday);
    return time;
}

EntryTime EntryTime::Parse(std::string_view text) {
    if (text.empty())
        return EntryTime{};
    std::int64_t seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // from_chars stops at the first character it cannot use, so the end test catches "12x"; "-5"
    // passes and is clamped to 1980.
    if (error != std::errc() || end != text.data() + text.size())
        throw core::FormatError("SOURCE_DATE_EPOCH is '" + std::string(text) +
                                "', not a whole number of seconds");
    return FromSeconds(seconds);
}

EntryTime EntryTime::FromEnvironment() {
    const char* value = std::getenv("SOURCE_DATE_EPOCH");
    return Parse(value ? value : "");
}

}  // namespace pack
