/*
 * Converts between texture files and images in memory. A file is the 8-byte magic, width and
 * height as 32-bit little-endian numbers, then 4 bytes per pixel. Decode checks header, side
 * lengths and exact size before it copies any pixels.
 */
#include "engine/Texture2D.h"

#include <cstring>

#include "core/Error.h"

namespace engine {

using storage::AssetType;
namespace {

constexpr std::string_view kMagic = "AOTTEX1\n";
// 8 magic bytes and two 4-byte sides make 16.
constexpr std::size_t kHeader = kMagic.size() + 8;

std::uint32_t ReadLe32(const char* p) {
    // Unsigned bytes avoid sign extension: 00 01 00 00 reads as 256.
    auto b = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

void WriteLe32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += char((v >> (8 * i)) & 0xff);
}

}  // namespace

Texture2D::Image Texture2D::Decode(std::string_view file) {
    if (file.size() < kHeader || file.substr(0, kMagic.size()) != kMagic)
        throw core::FormatError("not a texture file (no AOTTEX1 header)");
    Image image;
    image.width = ReadLe32(file.data() + kMagic.size());
    image.height = ReadLe32(file.data() + kMagic.size() + 4);
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide)
        throw core::FormatError("texture size " + std::to_string(image.width) + "x" +
                                std::to_string(image.height) + " is outside 1 to 16384");
    // Computed in 64 bits so that the product cannot wrap. A 2x3 texture needs 24 pixel bytes, so
    // its file has exactly 40; shorter and longer files are both rejected.
    std::uint64_t expected = std::uint64_t(image.width) * image.height * 4;
    if (file.size() - kHeader != expected)
        throw core::FormatError("texture of " + std::to_string(image.width) + "x" +
                                std::to_string(image.height) + " needs " +
                                std::to_string(expected) + " pixel bytes, the file has " +
                                std::to_string(file.size() - kHeader));
    auto pixels = file.substr(kHeader);
    image.pixels.assign(pixels.begin(), pixels.end());
    return image;
}

// Checks nothing itself: Decode accepts the result only if both sides are in range and pixels
// holds width * height * 4 bytes.
std::string Texture2D::Encode(std::uint32_t width, std::uint32_t height, std::string_view pixels) {
    std::string out(kMagic);
    WriteLe32(out, width);
    WriteLe32(out, height);
    out += pixels;
    return out;
}

Texture2D::Texture2D(std::string path, Image image)
    : Asset(std::move(path), AssetType::Texture2D), image_(std::move(image)) {}

}  // namespace engine
