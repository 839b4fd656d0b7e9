// net::detail::CatalogCache: the validators (ETag, Last-Modified) of the last catalog a folder
// settled on, kept in "catalog-cache.json" of its state folder, so an unchanged catalog costs
// one conditional request and no body. A value type; Load and Save on the check's thread.
//
//   auto cache = CatalogCache::Load(store);            // empty when none or unreadable
//   http.Get(url, &cache.validators, Catalog::kMaxBytes);
//   CatalogCache{url, catalog.Id(), response.validators}.Save(store);
#pragma once

#include <string>
#include <string_view>

#include "net/HttpClient.h"

namespace net {
class ReleaseStore;
}

namespace net::detail {

struct CatalogCache {
    std::string url;
    std::string catalogId;
    HttpValidators validators;

    // Never throws: text that is not such a record, or a field that is not a string, reads as
    // empty (a cache that cannot be read only costs a full request).
    static CatalogCache Parse(std::string_view text);
    std::string ToJson() const;

    static std::string Path(const ReleaseStore& store);
    static CatalogCache Load(const ReleaseStore& store);
    void Save(const ReleaseStore& store) const;

    bool operator==(const CatalogCache& other) const {
        return url == other.url && catalogId == other.catalogId &&
               validators.etag == other.validators.etag &&
               validators.lastModified == other.validators.lastModified;
    }
};

}  // namespace net::detail
