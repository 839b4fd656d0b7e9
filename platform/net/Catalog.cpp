#include "net/Catalog.h"

#include <nlohmann/json.hpp>

#include <set>

#include "net/NetError.h"
#include "net/Sha256.h"
#include "net/UtcTime.h"

namespace net {
namespace {

// Uppercase digits are refused, so a digest has one spelling and can be compared as plain text.
bool IsHexDigest(std::string_view text) {
    if (text.size() != 64)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

void CheckPatches(const CatalogEntry& file) {
    if (file.patches.size() > Catalog::kMaxPatches)
        throw CatalogError("catalog lists " + std::to_string(file.patches.size()) +
                           " patches for " + file.path + ", more than " +
                           std::to_string(Catalog::kMaxPatches));
    std::set<std::string_view> bases;
    for (const auto& patch : file.patches) {
        if (!IsHexDigest(patch.base) || !IsHexDigest(patch.sha256))
            throw CatalogError("catalog gives a patch for " + file.path +
                               " a SHA-256 that is not 64 hex digits");
        if (patch.size == 0 || patch.size >= file.size)
            throw CatalogError("catalog gives a patch for " + file.path + " of " +
                               std::to_string(patch.size) +
                               " bytes, not between 1 and the file's " + std::to_string(file.size));
        if (!bases.insert(patch.base).second)
            throw CatalogError("catalog lists two patches for " + file.path + " from base " +
                               patch.base);
    }
}

std::vector<CatalogPatch> ParsePatches(const nlohmann::json& entry, std::size_t index) {
    std::vector<CatalogPatch> patches;
    auto list = entry.find("patches");
    if (list == entry.end())
        return patches;
    const std::string where = "catalog entry " + std::to_string(index);
    if (!list->is_array())
        throw CatalogError(where + " has a patch list that is not a list");
    if (list->size() > Catalog::kMaxPatches)
        throw CatalogError(where + " lists " + std::to_string(list->size()) +
                           " patches, more than " + std::to_string(Catalog::kMaxPatches));
    for (const auto& p : *list) {
        auto base = p.is_object() ? p.find("base") : p.end();
        auto sha = p.is_object() ? p.find("sha256") : p.end();
        auto size = p.is_object() ? p.find("size") : p.end();
        if (!p.is_object() || base == p.end() || !base->is_string() || sha == p.end() ||
            !sha->is_string() || size == p.end() || !size->is_number_unsigned())
            throw CatalogError(where + " has a patch that lacks a base, a SHA-256 or a size");
        patches.push_back(
            {base->get<std::string>(), sha->get<std::string>(), size->get<std::uint64_t>()});
    }
    return patches;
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
        CheckPatches(file);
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
        auto patches = ParsePatches(f, entries.size());
        entries.push_back({path->get<std::string>(), size->get<std::uint64_t>(),
                           sha->get<std::string>(), std::move(patches)});
    }
    release.version = version->get<std::string>();
    return Catalog(std::move(release), std::move(entries), folders);
}

std::string Catalog::ToJson() const {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& f : files_) {
        nlohmann::json file = {{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}};
        // Only when there are some, so catalogs without patches keep their bytes and Id.
        if (!f.patches.empty()) {
            nlohmann::json patches = nlohmann::json::array();
            for (const auto& p : f.patches)
                patches.push_back({{"base", p.base}, {"sha256", p.sha256}, {"size", p.size}});
            file["patches"] = std::move(patches);
        }
        files.push_back(std::move(file));
    }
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

// The pointer leads into files_, so it must not outlive this catalog or an assignment to it.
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
