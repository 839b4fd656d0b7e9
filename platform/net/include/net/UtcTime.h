// net::UtcTime: the one time form of the delivery's documents, "2027-01-31T20:02:08Z" (UTC,
// to the second), and seconds since 1970 as the value behind it. Pure functions; thread-safe.
//
//   auto expires = net::UtcTime::Parse("2027-01-31T20:02:08Z");   // nothing: not that form
//   std::string text = net::UtcTime::Format(*expires);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net::UtcTime {

// Exactly "YYYY-MM-DDTHH:MM:SSZ" with a real date, years 1970 to 9999.
std::optional<std::int64_t> Parse(std::string_view text);
std::string Format(std::int64_t secondsSince1970);
// The system clock's reading.
std::int64_t Now();

}  // namespace net::UtcTime
