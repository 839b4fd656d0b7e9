// Hostile metadata images through the parser the supply operation uses. The form has one
// encoding per image, so whatever the parser accepts must serialise back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "runtime/MetadataImage.h"
#include "runtime/RuntimeError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto image = runtime::MetadataImage::Parse(std::span(data, size));
        auto again = image.Serialize();
        if (again.size() != size || std::memcmp(again.data(), data, size) != 0)
            std::abort();
    } catch (const runtime::RuntimeError&) {
    }
    return 0;
}
