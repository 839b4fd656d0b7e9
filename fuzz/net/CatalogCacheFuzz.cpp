// Hostile catalog-cache records, as a damaged or planted state file. Reading one never throws,
// and what it reads writes back to text that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/CatalogCache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto cache = net::detail::CatalogCache::Parse(text);
    if (!(net::detail::CatalogCache::Parse(cache.ToJson()) == cache))
        std::abort();
    return 0;
}
