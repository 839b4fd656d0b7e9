#include "net/Catalog.h"

#include <nlohmann/json.hpp>

#include <set>

#include "net/NetError.h"
#include "net/Sha256.h"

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

Catalog::Catalog(std::string version, std::vector<CatalogEntry> files,
                 const DeliveryFolders& folders)
    : version_(std::move(version)), files_(std::move(files)) {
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
}

Catalog Catalog::FromSigned(std::string_view text, std::span<const std::uint8_t> signature,
                            const std::vector<runtime::PublicKey>& trustedKeys,
                            const DeliveryFolders& folders) {
    if (trustedKeys.empty())
        throw CatalogError("no trusted key: every catalog is refused");
    if (text.size() > kMaxBytes)
        throw CatalogError(
            core::OverLimitText("the catalog", core::ReadLimits::kCatalog, text.size()));
    std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(text.data()),
                                          text.size());
    bool trusted = false;
    for (const auto& key : trustedKeys)
        trusted = trusted || key.Verify(message, signature);
    if (!trusted)
        throw CatalogError("catalog signature does not verify with any trusted key");
    return Parse(text, folders);
}

Catalog Catalog::Parse(std::string_view text, const DeliveryFolders& folders) {
    using nlohmann::json;
    json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object())
        throw CatalogError("catalog is not a JSON object");
    auto format = doc.find("format");
    if (format == doc.end() || !format->is_number_integer())
        throw CatalogError("catalog has no format version");
    if (format->get<std::int64_t>() != kFormat)
        throw CatalogError("catalog format " + format->dump() + " is not the one this reads (" +
                           std::to_string(kFormat) + ")");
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
    return Catalog(version->get<std::string>(), std::move(entries), folders);
}

std::string Catalog::ToJson() const {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& f : files_)
        files.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}});
    nlohmann::json doc = {{"format", kFormat}, {"version", version_}, {"files", files}};
    return doc.dump();
}

std::string Catalog::Id() const {
    return Sha256::OfBytes(ToJson());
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
