// The mapping file format on any text: parsing never fails, and every entry it reports can be
// found again under its key, with its fields lying inside the map's own copy of the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "AOTBootstrap/bundles/MappingFile.h"
#include "AOTBootstrap/bundles/ResourcePathMap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    aot::ResourcePathMap map;
    const std::size_t read = aot::MappingFile::Parse(text, map);
    if (map.size() > read)
        std::abort();
    std::size_t visited = 0;
    map.ForEach([&](std::string_view key, std::string_view bundle, std::string_view asset) {
        ++visited;
        auto found = map.Find(key);
        // A later line of the same key replaces the values; the key itself stays findable.
        if (!found || found->bundle != bundle || found->assetPath != asset)
            std::abort();
        if (aot::MappingFile::Trim(key) != key || aot::MappingFile::Trim(bundle) != bundle)
            std::abort();
    });
    if (visited != map.size())
        std::abort();
    return 0;
}
