// The catalog reader of the build before patches, kept as it was so tests can show that
// devices still running it read today's catalogs as the same release. Its entry type knows
// path, size and SHA-256 only.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/NetError.h"
#include "net/UtcTime.h"

namespace previous_build {

using net::CatalogError;
namespace UtcTime = net::UtcTime;

// Turns catalog text into a Catalog holding the release and its file entries, or throws
// CatalogError at the first thing it can't accept. Parse checks the format first, because that
// decides whether a release number and expiry are read at all, then the version, then the file
// list. Keys it never looks up are ignored, so a catalog with extra fields in its entries still
// reads.
struct CatalogEntry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
};

struct Release {
    std::string version;
    std::uint64_t number = 0;
    std::optional<std::int64_t> expires;
};

struct Catalog {
    static constexpr int kFormat = 2;
    Release release;
    std::vector<CatalogEntry> files;

    static Catalog Parse(std::string_view text);
};

inline Catalog Catalog::Parse(std::string_view text) {
    using nlohmann::json;
    // With exceptions off, malformed text gives a discarded value, which is not an object, so bad
    // JSON and valid JSON such as [] end at the same throw below.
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
    // A format 1 catalog skips this block, so its number stays 0 and its expiry empty even if the
    // text holds such keys.
    if (formatNumber == kFormat) {
        auto number = doc.find("release");
        if (number == doc.end() || !number->is_number_unsigned())
            throw CatalogError("catalog has no release number");
        release.number = number->get<std::uint64_t>();
        if (auto expires = doc.find("expires"); expires != doc.end()) {
            // The type test must come first, since get_ref throws the library's own exception on
            // anything but a string. The parsed time is stored inside the condition, and an empty
            // result counts as failure.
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
        // The iterators are tested against end() before they are dereferenced. The index in the
        // message is the count of entries already accepted: a bad third entry is reported as entry
        // 2.
        if (!f.is_object() || path == f.end() || !path->is_string() || size == f.end() ||
            !size->is_number_unsigned() || sha == f.end() || !sha->is_string())
            throw CatalogError("catalog entry " + std::to_string(entries.size()) +
                               " lacks a path, a size or a SHA-256");
        entries.push_back(
            {path->get<std::string>(), size->get<std::uint64_t>(), sha->get<std::string>()});
    }
    release.version = version->get<std::string>();
    // The build's constructor checked paths and hashes; the tests give it valid ones.
    return Catalog{std::move(release), std::move(entries)};
}

}  // namespace previous_build
