// The mapping file format on any text: parsing never fails, and every entry it reports can be
// found again under its key with the values the walk gave, its key and bundle trimmed, and
// the distinct bundle names the map keeps are those of the walk.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "AOTBootstrap/bundles/MappingFile.h"
#include "AOTBootstrap/bundles/ResourcePathMap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    aot::ResourcePathMap map;
    const std::size_t read = aot::MappingFile::Parse(text, map);
    if (map.size() > read)
        std::abort();
    std::size_t visited = 0;
    std::vector<std::string_view> distinct;
    map.ForEach([&](std::string_view key, std::string_view bundle, std::string_view asset) {
        ++visited;
        if (std::find(distinct.begin(), distinct.end(), bundle) == distinct.end())
            distinct.push_back(bundle);
        auto found = map.Find(key);
        // A later line of the same key replaces the values; the key itself stays findable.
        if (!found || found->bundle != bundle || found->assetPath != asset)
            std::abort();
        if (aot::MappingFile::Trim(key) != key || aot::MappingFile::Trim(bundle) != bundle)
            std::abort();
    });
    if (visited != map.size() || map.DistinctBundles() != distinct)
        std::abort();
    return 0;
}
