// engine::Texture2D: a picture from a bundle or the built-in content: width, height, and
// RGBA pixels, 4 bytes each, row after row.
//
// The ".tex" file: the 8 bytes "AOTTEX1\n", width and height as 32-bit little-endian
// integers (1 to 16384 each), then exactly width * height * 4 pixel bytes. Decode checks all
// of this before it allocates. Immutable once made. Main thread only, like every object;
// Decode is thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Asset.h"

namespace engine {

class Texture2D : public Asset {
  public:
    static constexpr std::uint32_t kMaxSide = 16384;

    struct Image {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::vector<std::uint8_t> pixels;
    };
    // Throws core::FormatError saying what is wrong.
    static Image Decode(std::string_view file);
    // The file for an image (what aot-pack and tests write).
    static std::string Encode(std::uint32_t width, std::uint32_t height, std::string_view pixels);

    Texture2D(std::string path, Image image);

    std::uint32_t width() const { return image_.width; }
    std::uint32_t height() const { return image_.height; }
    const std::vector<std::uint8_t>& pixels() const { return image_.pixels; }

    // Implementation.
  private:
    Image image_;
};

}  // namespace engine
