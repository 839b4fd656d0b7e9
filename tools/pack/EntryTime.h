// pack::EntryTime: the one modification time every entry of an archive gets, so packing the
// same files twice gives the same bytes.
//
// SOURCE_DATE_EPOCH (seconds since 1970, UTC) when it is set, else 1980-01-01 00:00:00, the
// earliest time a zip entry can hold; times before it are clamped to it, after 2107 to the
// latest. A value type.
#pragma once

#include <cstdint>
#include <string_view>

namespace pack {

struct EntryTime {
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = (1 << 5) | 1;  // 1980-01-01

    static EntryTime FromSeconds(std::int64_t secondsSince1970);
    // Throws core::FormatError when SOURCE_DATE_EPOCH is set but not a whole number.
    static EntryTime FromEnvironment();
    // `text` as SOURCE_DATE_EPOCH; empty means unset.
    static EntryTime Parse(std::string_view text);
};

}  // namespace pack
