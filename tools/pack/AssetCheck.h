// pack::AssetCheck: whether the engine will read an asset, asked of the engine's own readers:
// a prefab or scene must parse, a shader must pass the warm-up's check, a texture must be in
// the engine's texture format, and no asset may exceed its type's size limit. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/BundleManifest.h"

namespace pack {

class AssetCheck {
  public:
    // Empty when the engine reads `bytes` as an asset of `type`, else the reason it will not.
    static std::string Fault(storage::AssetType type, std::string_view bytes);
    // The size check alone, to make before reading a file.
    static std::string SizeFault(storage::AssetType type, std::uint64_t size);
};

}  // namespace pack
