// engine::Asset: the base of the assets a bundle or the package's built-in content holds
// (TextAsset, Texture2D, Shader). Prefabs are GameObjects (detached templates) instead.
//
// An asset has a path inside its bundle ("Prefabs/Panel.prefab") and a name, the path's file
// name without extension ("Panel"). It is owned by the engine: by its bundle until the bundle
// is unloaded (Unload(true) destroys it; after Unload(false) it lives while a Held or an
// object instantiated from it keeps it), or by the built-in resource loader. Loads hand it out
// as a Held; every handle reports it dead once it is destroyed. Main thread only, like every
// object.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Object.h"
#include "storage/BundleManifest.h"

namespace engine {

class GameObject;
class TextAsset;
class Texture2D;
class Shader;

class Asset : public Object {
  public:
    const std::string& path() const { return path_; }
    storage::AssetType assetType() const { return type_; }

    // Implementation.
  protected:
    Asset(std::string path, storage::AssetType type);

  private:
    std::string path_;
    storage::AssetType type_;
};

// Which stored asset type a load of T asks for; nullopt: any type (Object, Asset).
template <class T>
struct AssetTypeFilter;
template <>
struct AssetTypeFilter<Object> {
    static constexpr std::optional<storage::AssetType> value = std::nullopt;
};
template <>
struct AssetTypeFilter<Asset> {
    static constexpr std::optional<storage::AssetType> value = std::nullopt;
};
template <>
struct AssetTypeFilter<GameObject> {
    static constexpr std::optional<storage::AssetType> value = storage::AssetType::GameObject;
};
template <>
struct AssetTypeFilter<TextAsset> {
    static constexpr std::optional<storage::AssetType> value = storage::AssetType::TextAsset;
};
template <>
struct AssetTypeFilter<Texture2D> {
    static constexpr std::optional<storage::AssetType> value = storage::AssetType::Texture2D;
};
template <>
struct AssetTypeFilter<Shader> {
    static constexpr std::optional<storage::AssetType> value = storage::AssetType::Shader;
};

// True when `requested` (a name, or a path inside the bundle) names the asset at `path`:
// the whole path or its file name without extension, ignoring ASCII case.
bool AssetNameMatches(std::string_view path, std::string_view requested);
// Whether a load asking for `filter` takes an asset of `type` (scenes never: they load
// through the scene manager).
bool AssetTypeAccepts(std::optional<storage::AssetType> filter, storage::AssetType type);

namespace detail {
// An asset's file, decoded off the main thread; MakeAsset turns it into its object on it.
struct DecodedAsset;
// Any thread; never throws: a fault is kept for MakeAsset to report.
std::shared_ptr<DecodedAsset> DecodeAsset(std::string path, storage::AssetType type,
                                          std::vector<std::uint8_t> bytes);
std::shared_ptr<DecodedAsset> FailedAsset(std::string path, std::string fault);
// Main thread: the object, or nullptr with a warning naming `where` and the fault.
std::unique_ptr<Object> MakeAsset(DecodedAsset& decoded, std::string_view where);
}  // namespace detail

}  // namespace engine
