// storage::BundleManifest: the table of contents of a bundle file, and the file's layout.
//
// A bundle file is a zip archive. Its entry "aotbundle.json" is the manifest:
//
//   {"format": "aotbundle", "version": 1, "name": "scenes_core",
//    "assets": [{"path": "Scenes/SceneLogo.scene", "type": "Scene"}, ...]}
//
// and each asset's bytes are the entry "content/" + its path, stored or deflated. The name is
// a plain name (no separator, no "..", no NUL); paths are relative, "/"-separated, unique,
// without "." or ".." segments. Parsing checks all of this and the limits below before it
// keeps anything. Asset paths are views into text the manifest holds (the parsed text itself,
// or copies made by Add), shared by its copies. Pure data; thread-safe for reads.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Error.h"

namespace storage {

enum class AssetType { TextAsset, GameObject, Texture2D, Shader, Scene };

// "TextAsset", "GameObject", "Texture2D", "Shader", "Scene".
std::string_view AssetTypeName(AssetType type);
std::optional<AssetType> AssetTypeFromName(std::string_view name);
// ".prefab" -> GameObject, ".scene" -> Scene, ".shader" -> Shader, ".tex" -> Texture2D,
// anything else -> TextAsset. The extension is compared exactly.
AssetType AssetTypeFromPath(std::string_view path);

// The most bytes an asset of `type` may declare before it is read: prefab, scene and shader
// files are text that is parsed whole; data and pictures may be large.
std::uint64_t AssetSizeLimit(AssetType type);

// True when lists and objects in `json` nest deeper than `limit` (brackets inside strings do
// not count). The JSON readers check this before they parse: the parser's memory grows with
// the nesting, so a small hostile file could otherwise exhaust it.
bool JsonNestsDeeperThan(std::string_view json, int limit);

struct BundleAsset {
    std::string_view path;  // inside the bundle, "Prefabs/Panel.prefab"; held by the manifest
    AssetType type = AssetType::TextAsset;
    // The path's file name without extension, "Panel": what loads by name match besides the
    // path.
    std::string name() const;
};

struct BundleManifest {
    static constexpr std::string_view kEntry = "aotbundle.json";
    static constexpr std::string_view kContentPrefix = "content/";
    static constexpr int kVersion = 1;
    static constexpr std::uint64_t kMaxManifestBytes = 8u << 20;
    static constexpr std::size_t kMaxAssets = 65536;
    static constexpr std::size_t kMaxPathBytes = 1024;
    static constexpr std::size_t kMaxNameBytes = 255;
    static constexpr int kMaxJsonDepth = 16;

    std::string name;
    std::vector<BundleAsset> assets;

    // Throws core::FormatError saying what is wrong.
    static BundleManifest Parse(std::string_view json);
    // The same, keeping `json` instead of a copy of it.
    static BundleManifest Parse(std::vector<std::uint8_t> json);
    // Every check but the one for paths listed twice, for a caller that finds those itself
    // (a bundle open sees them as two assets on one zip entry); see DuplicateFault.
    static BundleManifest ParseLeavingDuplicates(std::vector<std::uint8_t> json);
    // Empty when no path is listed twice, else the fault Parse reports for the first.
    std::string DuplicateFault() const;
    // Appends an asset, copying its path into the manifest.
    void Add(std::string_view path, AssetType type);
    std::string ToJson() const;

    static bool IsPlainName(std::string_view name);
    // Empty when `path` is a valid asset path, else what is wrong with it.
    static std::string PathFault(std::string_view path);

    // Implementation.
    struct Storage {
        std::vector<std::uint8_t> text;
        std::deque<std::string> strings;  // decoded or added paths; a deque never moves them
    };
    std::shared_ptr<Storage> storage = nullptr;
};

}  // namespace storage
