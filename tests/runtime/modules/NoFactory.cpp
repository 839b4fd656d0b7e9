// A module whose one component type's hook has no factory: the engine would call through a
// null pointer the first time a scene named the type.
#include <vector>

#include "runtime/ModuleDescription.h"
#include "runtime/ModuleManifest.h"

extern "C" __attribute__((visibility("default"))) const runtime::ModuleManifest*
aot_module_manifest() {
    static const std::vector<std::uint8_t> bytes =
        runtime::ModuleDescription{"NoFactory", "1.0.0.0", {{"", "Thing", "", {}, 0u}}}.Serialize();
    static const runtime::TypeHooks hooks[] = {{nullptr, nullptr}};
    static const runtime::ModuleManifest manifest{runtime::kManifestAbiVersion, bytes.data(),
                                                  bytes.size(), hooks, 1};
    return &manifest;
}
