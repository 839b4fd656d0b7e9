// Line splitting and path pieces take whatever a file or a caller holds; no text may crash them,
// and the pieces must add up to the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/File.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t total = 0;
    for (const auto& line : core::SplitLines(text)) {
        if (line.find_first_of("\r\n") != std::string::npos)
            __builtin_trap();
        total += line.size();
    }
    // Every byte is either in a line or a line end.
    std::size_t ends = 0;
    for (char c : text)
        ends += c == '\r' || c == '\n';
    if (total + ends != size)
        __builtin_trap();

    const std::string name = core::Path::GetFileName(text);
    const std::string stem = core::Path::GetFileNameWithoutExtension(text);
    if (!text.ends_with(name) || !name.starts_with(stem))
        __builtin_trap();
    return 0;
}
