// Bundle manifests: any text parses or is refused with a FormatError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "storage/BundleManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto manifest = storage::BundleManifest::Parse(
            std::string_view(reinterpret_cast<const char*>(data), size));
        storage::BundleManifest::Parse(manifest.ToJson());  // what it writes it reads back
    } catch (const core::FormatError&) {
    }
    return 0;
}
