/*
 * Converts between whole seconds since 1970 and the fixed 20-character UTC form
 * "YYYY-MM-DDTHH:MM:SSZ", with calendar arithmetic from std::chrono and no use of the local time
 * zone.
 */
#include "net/UtcTime.h"

#include <chrono>
#include <cstdio>

namespace net::UtcTime {
namespace {

// The caller guarantees that at + count lies within text. Signs and spaces fail too, so a parsed
// value is never negative.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::optional<std::int64_t> Parse(std::string_view text) {
    // The length test comes first because the fixed indexes after it rely on it.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    int year, month, day, hour, minute, second;
    if (!Digits(text, 0, 4, year) || !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day) ||
        !Digits(text, 11, 2, hour) || !Digits(text, 14, 2, minute) || !Digits(text, 17, 2, second))
        return std::nullopt;
    using namespace std::chrono;
    year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    // ok() refuses days the month lacks, such as February 30; a leap second (:60) is refused as
    // well.
    if (year < 1970 || !date.ok() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return sys_days(date).time_since_epoch().count() * 86400LL + hour * 3600LL + minute * 60LL +
           second;
}

std::string Format(std::int64_t secondsSince1970) {
    using namespace std::chrono;
    // floor rounds down before 1970 too, keeping rest in 0 to 86399: -1 gives day -1 and rest
    // 86399, so 1969-12-31T23:59:59Z, which Parse refuses.
    auto days = floor<std::chrono::days>(sys_seconds(seconds(secondsSince1970)));
    year_month_day date(days);
    std::int64_t rest = secondsSince1970 - days.time_since_epoch().count() * 86400LL;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(rest / 3600),
                  static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return text;
}

std::int64_t Now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace net::UtcTime
