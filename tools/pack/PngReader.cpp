/*
 * Decodes a PNG held in memory into 8-bit RGBA pixels with libspng. The limits are set before any
 * input is given, then the header is read, then the pixels, and a failing step throws
 * core::FormatError.
 */
#include "PngReader.h"

#include <spng.h>

#include <memory>

#include "core/Error.h"
#include "engine/Texture2D.h"

namespace pack {
namespace {

// Lets unique_ptr free the context on each way out, the throws from Check included.
struct ContextFree {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

// libspng returns 0 for success; `step` tells in the message which call failed.
void Check(int status, const char* step) {
    if (status != 0)
        throw core::FormatError(std::string("not a readable PNG (") + step + ": " +
                                spng_strerror(status) + ")");
}

}  // namespace

PngImage PngReader::Decode(std::string_view png) {
    std::unique_ptr<spng_ctx, ContextFree> context(spng_ctx_new(0));
    if (!context)
        throw core::FormatError("libspng cannot start decoding");
    constexpr std::uint32_t kSide = engine::Texture2D::kMaxSide;
    Check(spng_set_image_limits(context.get(), kSide, kSide), "limits");
    // Caps a single chunk, and the memory for stored chunks, at 64 MiB each.
    Check(spng_set_chunk_limits(context.get(), 64u << 20, 64u << 20), "limits");
    Check(spng_set_png_buffer(context.get(), png.data(), png.size()), "reading");
    spng_ihdr header{};
    Check(spng_get_ihdr(context.get(), &header), "header");
    if (header.width > kSide || header.height > kSide)
        throw core::FormatError("the picture is " + std::to_string(header.width) + " x " +
                                std::to_string(header.height) +
                                "; a texture is at most 16384 on each side");
    std::size_t size = 0;
    // Four bytes a pixel whatever the PNG's own colour type: a 2 x 3 picture needs 24 bytes.
    Check(spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &size), "size");
    PngImage image;
    image.width = header.width;
    image.height = header.height;
    image.pixels.resize(size);
    // SPNG_DECODE_TRNS applies the transparency of a tRNS chunk; without it, such pictures would
    // come out opaque.
    Check(spng_decode_image(context.get(), image.pixels.data(), size, SPNG_FMT_RGBA8,
                            SPNG_DECODE_TRNS),
          "pixels");
    return image;
}

}  // namespace pack
