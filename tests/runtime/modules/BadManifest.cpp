// A module whose manifest's type table points far outside the manifest.
#include <cstring>
#include <vector>

#include "runtime/ModuleDescription.h"
#include "runtime/ModuleManifest.h"

extern "C" __attribute__((visibility("default"))) const runtime::ModuleManifest*
aot_module_manifest() {
    static const std::vector<std::uint8_t> bytes = [] {
        runtime::ModuleDescription d{"BadManifest", "1.0.0.0", {{"", "Thing", "", {}, {}}}};
        auto out = d.Serialize();
        const std::uint32_t farAway = 0x7FFFFF00;
        std::memcpy(out.data() + 28, &farAway, sizeof farAway);  // the type table's offset
        return out;
    }();
    static const runtime::ModuleManifest manifest{runtime::kManifestAbiVersion, bytes.data(),
                                                  bytes.size(), nullptr, 0};
    return &manifest;
}
