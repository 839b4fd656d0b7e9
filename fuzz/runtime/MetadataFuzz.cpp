// Hostile metadata images through the parser the supply operation uses.
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/MetadataImage.h"
#include "runtime/RuntimeError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto image = runtime::MetadataImage::Parse(std::span(data, size));
        (void)image.Serialize();
    } catch (const runtime::RuntimeError&) {
    }
    return 0;
}
