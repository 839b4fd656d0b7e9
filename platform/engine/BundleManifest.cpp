/*
 * Reads and writes the JSON manifest that names a bundle and lists its assets with their types.
 * Parse checks size and nesting on the raw text, then the header fields, then each entry, and
 * throws a FormatError at the first fault, so a caller gets a complete manifest or none. ToJson
 * writes the same fields without checking them. The helpers around them map types to names, path
 * endings and size limits.
 */
#include "engine/BundleManifest.h"

#include <nlohmann/json.hpp>

#include <unordered_set>

#include "core/File.h"

namespace engine {
namespace {

constexpr std::string_view kFormat = "aotbundle";

struct TypeName {
    AssetType type;
    std::string_view name;
};
// Serves both directions, so a type name that ToJson writes is one that Parse accepts. A type
// without a row here would be written as "TextAsset".
constexpr TypeName kTypeNames[] = {
    {AssetType::TextAsset, "TextAsset"}, {AssetType::GameObject, "GameObject"},
    {AssetType::Texture2D, "Texture2D"}, {AssetType::Shader, "Shader"},
    {AssetType::Scene, "Scene"},
};

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string_view AssetTypeName(AssetType type) {
    for (const auto& t : kTypeNames)
        if (t.type == type)
            return t.name;
    return "TextAsset";
}

// The match is exact, case included; Parse turns nullopt into an error instead of guessing a type.
std::optional<AssetType> AssetTypeFromName(std::string_view name) {
    for (const auto& t : kTypeNames)
        if (t.name == name)
            return t.type;
    return std::nullopt;
}

// Endings are compared with their case, so "Panel.PREFAB" counts as a TextAsset, as does any
// ending not listed.
AssetType AssetTypeFromPath(std::string_view path) {
    if (EndsWith(path, ".prefab"))
        return AssetType::GameObject;
    if (EndsWith(path, ".scene"))
        return AssetType::Scene;
    if (EndsWith(path, ".shader"))
        return AssetType::Shader;
    if (EndsWith(path, ".tex"))
        return AssetType::Texture2D;
    return AssetType::TextAsset;
}

// The limits are in bytes: 16u << 20 is 16 MiB for prefabs, scenes and shaders, and 1ull << 30 is
// 1 GiB for text and textures.
std::uint64_t AssetSizeLimit(AssetType type) {
    switch (type) {
        case AssetType::GameObject:
        case AssetType::Scene:
        case AssetType::Shader:
            return 16u << 20;
        case AssetType::TextAsset:
        case AssetType::Texture2D:
            break;
    }
    return 1ull << 30;
}

// Counts open brackets without building or validating the JSON. With limit 2, "[[]]" passes and
// "[[[" is reported at its third bracket. Brackets inside strings do not count.
bool JsonNestsDeeperThan(std::string_view json, int limit) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        char c = json[i];
        if (inString) {
            // Skips the escaped character, so that \" does not end the string and expose the
            // brackets in it to the count.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::string BundleAsset::name() const {
    return core::Path::GetFileNameWithoutExtension(path);
}

// The set of refused characters is given its length of 3, since it ends in a NUL that a plain C
// string would lose.
bool BundleManifest::IsPlainName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxNameBytes && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Returns words that fit after "the manifest lists " in Parse's error, or an empty string when the
// path is acceptable.
std::string BundleManifest::PathFault(std::string_view path) {
    if (path.empty())
        return "an empty asset path";
    if (path.size() > kMaxPathBytes)
        return "an asset path longer than 1024 bytes";
    if (path.find('\0') != std::string_view::npos)
        return "an asset path with a NUL byte";
    if (path.find('\\') != std::string_view::npos)
        return "an asset path with a backslash";
    if (path.front() == '/')
        return "an absolute asset path";
    std::size_t start = 0;
    // The bound includes path.size(), so "a/" produces a final empty segment and is refused.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..")
            return "an asset path with an empty, '.' or '..' segment";
        start = end + 1;
    }
    return {};
}

BundleManifest BundleManifest::Parse(std::string_view text) {
    // Both checks on the raw text come before the parser, so that an oversized or deeply nested
    // manifest never becomes a JSON tree.
    if (text.size() > kMaxManifestBytes)
        throw core::FormatError("the manifest is too large");
    if (JsonNestsDeeperThan(text, kMaxJsonDepth))
        throw core::FormatError("the manifest nests deeper than 16 levels");
    // The false turns parser exceptions off; malformed text comes back as a discarded value,
    // reported below as a FormatError.
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded())
        throw core::FormatError("the manifest is not valid JSON");
    if (!json.is_object())
        throw core::FormatError("the manifest is not a JSON object");
    auto format = json.find("format");
    if (format == json.end() || !format->is_string() || format->get<std::string>() != kFormat)
        throw core::FormatError("the manifest's format is not \"aotbundle\"");
    auto version = json.find("version");
    if (version == json.end() || !version->is_number_integer())
        throw core::FormatError("the manifest has no format version");
    if (version->get<std::int64_t>() != kVersion)
        throw core::FormatError("the manifest's format version " + version->dump() +
                                " is not supported (this engine reads version 1)");
    auto name = json.find("name");
    if (name == json.end() || !name->is_string())
        throw core::FormatError("the manifest names no bundle");
    BundleManifest manifest;
    manifest.name = name->get<std::string>();
    if (!IsPlainName(manifest.name))
        throw core::FormatError("the bundle name '" + manifest.name + "' is not a plain name");
    auto assets = json.find("assets");
    if (assets == json.end() || !assets->is_array())
        throw core::FormatError("the manifest has no asset list");
    // Checked before the reserve below, which allocates by this count.
    if (assets->size() > kMaxAssets)
        throw core::FormatError("the manifest lists more than 65536 assets");
    std::unordered_set<std::string_view> seen;
    manifest.assets.reserve(assets->size());
    for (const auto& item : *assets) {
        if (!item.is_object())
            throw core::FormatError("an asset entry is not a JSON object");
        auto path = item.find("path");
        auto type = item.find("type");
        if (path == item.end() || !path->is_string() || type == item.end() || !type->is_string())
            throw core::FormatError("an asset entry lacks its path or type");
        BundleAsset asset;
        asset.path = path->get<std::string>();
        if (std::string fault = PathFault(asset.path); !fault.empty())
            throw core::FormatError("the manifest lists " + fault);
        auto parsed = AssetTypeFromName(type->get<std::string>());
        if (!parsed)
            throw core::FormatError("asset '" + asset.path + "' has the unknown type '" +
                                    type->get<std::string>() + "'");
        asset.type = *parsed;
        manifest.assets.push_back(std::move(asset));
    }
    // Done once the list is complete, because `seen` holds views into the paths stored there and
    // moving an asset could leave a view dangling. The comparison is exact, so "a.txt" and "A.txt"
    // may both be listed.
    for (const auto& asset : manifest.assets)
        if (!seen.insert(asset.path).second)
            throw core::FormatError("the manifest lists asset '" + asset.path + "' twice");
    return manifest;
}

std::string BundleManifest::ToJson() const {
    nlohmann::json json;
    json["format"] = kFormat;
    json["version"] = kVersion;
    json["name"] = name;
    // Set even for a bundle without assets, because Parse refuses a manifest that has no list.
    json["assets"] = nlohmann::json::array();
    for (const auto& asset : assets)
        json["assets"].push_back({{"path", asset.path}, {"type", AssetTypeName(asset.type)}});
    // Indents by one space per level. dump throws the library's own exception, not a core::Error,
    // if a string is not valid UTF-8.
    return json.dump(1);
}

}  // namespace engine
