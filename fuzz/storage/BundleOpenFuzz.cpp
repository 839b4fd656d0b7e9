// Bundle files: any bytes open as a bundle (and every asset reads) or give a core::Error.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/BundleArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto bundle =
            storage::BundleArchive::OpenBytes(std::vector<std::uint8_t>(data, data + size), "fuzz");
        for (std::size_t i = 0; i < bundle->manifest().assets.size(); ++i) {
            try {
                bundle->ReadAsset(i);
            } catch (const core::Error&) {
            }
        }
    } catch (const core::Error&) {
    }
    return 0;
}
