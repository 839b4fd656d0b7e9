// pack::PngReader: decodes a PNG file to RGBA pixels, 4 bytes each, row after row, through
// libspng. Checks the picture's sides against the engine's texture limit before it allocates
// the pixels. Thread-safe: no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pack {

struct PngImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string pixels;
};

class PngReader {
  public:
    // Throws core::FormatError saying what is wrong (not a PNG, damaged, too large).
    static PngImage Decode(std::string_view png);
};

}  // namespace pack
