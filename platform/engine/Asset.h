// engine::Asset: the base of the assets a bundle or the package's built-in content holds
// (TextAsset, Texture2D, Shader). Prefabs are GameObjects (detached templates) instead.
//
// An asset has a path inside its bundle ("Prefabs/Panel.prefab") and a name, the path's file
// name without extension ("Panel"). It is owned by the engine: by its bundle until the bundle
// is unloaded (Unload(true) destroys it, Unload(false) hands it to the engine for the rest of
// the run), or by the built-in resource loader. Handles (Ref<T>) report it dead once it is
// destroyed. Main thread only, like every object.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/BundleManifest.h"
#include "engine/Object.h"

namespace engine {

class GameObject;
class TextAsset;
class Texture2D;
class Shader;

class Asset : public Object {
  public:
    const std::string& path() const { return path_; }
    AssetType assetType() const { return type_; }

    // Implementation.
  protected:
    Asset(std::string path, AssetType type);

  private:
    std::string path_;
    AssetType type_;
};

// Which stored asset type a load of T asks for; nullopt: any type (Object, Asset).
template <class T>
struct AssetTypeFilter;
template <>
struct AssetTypeFilter<Object> {
    static constexpr std::optional<AssetType> value = std::nullopt;
};
template <>
struct AssetTypeFilter<Asset> {
    static constexpr std::optional<AssetType> value = std::nullopt;
};
template <>
struct AssetTypeFilter<GameObject> {
    static constexpr std::optional<AssetType> value = AssetType::GameObject;
};
template <>
struct AssetTypeFilter<TextAsset> {
    static constexpr std::optional<AssetType> value = AssetType::TextAsset;
};
template <>
struct AssetTypeFilter<Texture2D> {
    static constexpr std::optional<AssetType> value = AssetType::Texture2D;
};
template <>
struct AssetTypeFilter<Shader> {
    static constexpr std::optional<AssetType> value = AssetType::Shader;
};

// True when `requested` (a name, or a path inside the bundle) names the asset at `path`:
// the whole path or its file name without extension, ignoring ASCII case.
bool AssetNameMatches(std::string_view path, std::string_view requested);

}  // namespace engine
