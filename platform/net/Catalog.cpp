#include "net/Catalog.h"

#include <nlohmann/json.hpp>

#include <set>

#include "net/NetError.h"
#include "net/Sha256.h"
#include "net/UtcTime.h"

namespace net {
namespace {

bool IsHexDigest(std::string_view text) {
    if (text.size() != 64)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

}  // namespace

Catalog::Catalog(Release release, std::vector<CatalogEntry> files, const DeliveryFolders& folders)
    : release_(std::move(release)), files_(std::move(files)) {
    std::set<std::string_view> seen;
    for (const auto& file : files_) {
        if (!folders.IsReleasePath(file.path))
            throw CatalogError("catalog names a file outside the persistent folders: '" +
                               file.path + "'");
        if (!IsHexDigest(file.sha256))
            throw CatalogError("catalog gives " + file.path +
                               " a SHA-256 that is not 64 hex digits");
        if (!seen.insert(file.path).second)
            throw CatalogError("catalog lists " + file.path + " twice");
    }
    id_ = Sha256::OfBytes(ToJson());
}

Catalog Catalog::FromSigned(std::string_view text, const SignatureFile& signatures,
                            const TrustRole& releaseKeys, const DeliveryFolders& folders) {
    if (text.size() > kMaxBytes)
        throw CatalogError(
            core::OverLimitText("the catalog", core::ReadLimits::kCatalog, text.size()));
    signatures.RequireThreshold(text, releaseKeys, "the catalog", "release");
    Catalog catalog = Parse(text, folders);
    if (catalog.number() == 0 || !catalog.expires())
        throw CatalogError("catalog " + catalog.version() +
                           " has no release number or no expiry: publish it again with this "
                           "aot-pack");
    return catalog;
}

Catalog Catalog::Parse(std::string_view text, const DeliveryFolders& folders) {
    using nlohmann::json;
    json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object())
        throw CatalogError("catalog is not a JSON object");
    auto format = doc.find("format");
    if (format == doc.end() || !format->is_number_integer())
        throw CatalogError("catalog has no format version");
    // Format 1 is what records written before release numbers hold.
    const std::int64_t formatNumber = format->get<std::int64_t>();
    if (formatNumber != kFormat && formatNumber != 1)
        throw CatalogError("catalog format " + format->dump() + " is not one this reads (1 to " +
                           std::to_string(kFormat) + ")");
    Release release;
    if (formatNumber == kFormat) {
        auto number = doc.find("release");
        if (number == doc.end() || !number->is_number_unsigned())
            throw CatalogError("catalog has no release number");
        release.number = number->get<std::uint64_t>();
        if (auto expires = doc.find("expires"); expires != doc.end()) {
            if (!expires->is_string() ||
                !(release.expires = UtcTime::Parse(expires->get_ref<const std::string&>())))
                throw CatalogError("catalog expiry is not a time like 2027-01-31T20:02:08Z");
        }
    }
    auto version = doc.find("version");
    auto files = doc.find("files");
    if (version == doc.end() || !version->is_string() || version->get<std::string>().empty())
        throw CatalogError("catalog has no release version");
    if (files == doc.end() || !files->is_array())
        throw CatalogError("catalog has no file list");
    std::vector<CatalogEntry> entries;
    entries.reserve(files->size());
    for (const auto& f : *files) {
        auto path = f.is_object() ? f.find("path") : f.end();
        auto size = f.is_object() ? f.find("size") : f.end();
        auto sha = f.is_object() ? f.find("sha256") : f.end();
        if (!f.is_object() || path == f.end() || !path->is_string() || size == f.end() ||
            !size->is_number_unsigned() || sha == f.end() || !sha->is_string())
            throw CatalogError("catalog entry " + std::to_string(entries.size()) +
                               " lacks a path, a size or a SHA-256");
        entries.push_back(
            {path->get<std::string>(), size->get<std::uint64_t>(), sha->get<std::string>()});
    }
    release.version = version->get<std::string>();
    return Catalog(std::move(release), std::move(entries), folders);
}

std::string Catalog::ToJson() const {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& f : files_)
        files.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}});
    nlohmann::json doc = {{"format", kFormat},
                          {"version", release_.version},
                          {"release", release_.number},
                          {"files", files}};
    if (release_.expires)
        doc["expires"] = UtcTime::Format(*release_.expires);
    return doc.dump();
}

std::string Catalog::Name() const {
    return release_.version + " (release " + std::to_string(release_.number) + ")";
}

const CatalogEntry* Catalog::Find(std::string_view path) const {
    for (const auto& f : files_) {
        if (f.path == path)
            return &f;
    }
    return nullptr;
}

std::uint64_t Catalog::TotalBytes() const {
    std::uint64_t total = 0;
    for (const auto& f : files_)
        total += f.size;
    return total;
}

}  // namespace net
