#include "net/CatalogCache.h"

#include <nlohmann/json.hpp>

#include "core/File.h"
#include "net/DurableFile.h"
#include "net/ParsedFileCache.h"
#include "net/ReleaseStore.h"

namespace net::detail {
namespace {

ParsedFileCache<CatalogCache>& Parsed() {
    static ParsedFileCache<CatalogCache> parsed;
    return parsed;
}

std::string Text(const nlohmann::json& doc, const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

CatalogCache CatalogCache::Parse(std::string_view text) {
    CatalogCache cache;
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object())
        return cache;
    cache.url = Text(doc, "url");
    cache.catalogId = Text(doc, "catalog");
    cache.validators.etag = Text(doc, "etag");
    cache.validators.lastModified = Text(doc, "lastModified");
    return cache;
}

std::string CatalogCache::ToJson() const {
    nlohmann::json doc = {{"url", url},
                          {"catalog", catalogId},
                          {"etag", validators.etag},
                          {"lastModified", validators.lastModified}};
    // A server's validator need not be UTF-8: bad bytes are kept as U+FFFD, which only makes
    // the next request a full one.
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string CatalogCache::Path(const ReleaseStore& store) {
    return store.StatePath("catalog-cache.json");
}

CatalogCache CatalogCache::Load(const ReleaseStore& store) {
    auto cache = Parsed().Get(Path(store), [](std::string_view text) { return Parse(text); });
    return cache ? std::move(*cache) : CatalogCache{};
}

void CatalogCache::Save(const ReleaseStore& store) const {
    core::Directory::CreateDirectories(core::Path::Combine(store.root(), store.folders().state));
    Parsed().Forget(Path(store));
    DurableFile::WriteAtomically(Path(store), ToJson());
}

}  // namespace net::detail
