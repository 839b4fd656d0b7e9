// Hostile start records, as a damaged or planted HotUpdateState/starts.json: read without a
// crash, counts in range, and what was read reads back the same from its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/StartRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using net::detail::kMaxCount;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const net::detail::StartRecord record = net::detail::ParseStartRecord(text);
    if (record.failures < 0 || record.failures > kMaxCount || record.unrecorded < 0 ||
        record.unrecorded > kMaxCount)
        std::abort();
    if (!(net::detail::ParseStartRecord(net::detail::FormatStartRecord(record)) == record))
        std::abort();
    return 0;
}
