// engine::Resources: the built-in resource loader, over the package's built-in content.
//
// A path is looked up as written (no case change), relative to the content's "Resources/"
// folder and without extension: Load<GameObject>("ui_root_login/Panel") finds
// "Resources/ui_root_login/Panel.prefab". Only an asset of type T (any type for Object)
// answers. A loaded resource stays loaded for the run; a second load gives the same object,
// as a Held like a bundle's assets.
// Without an open package every load gives none. Main thread only.
//
//   auto panel = engine::Resources::Load<engine::GameObject>("ui_root_login/Panel");
#pragma once

#include <optional>
#include <string_view>

#include "engine/Asset.h"

namespace engine {

class Resources {
  public:
    template <class T>
    static Held<T> Load(std::string_view path) {
        return Held<T>(dynamic_cast<T*>(LoadOf(path, AssetTypeFilter<T>::value)));
    }

    // Implementation.
    static Object* LoadOf(std::string_view path, std::optional<storage::AssetType> type);
    // The built-in file at `builtinPath` (a path of Package::builtins()) as its asset;
    // nullptr (with a warning) when it is damaged, or a scene.
    static Object* LoadBuiltin(std::string_view builtinPath);
    // Drops every loaded resource (their handles report dead); Device::Close calls it.
    static void UnloadAll();

  private:
    Resources() = delete;
};

}  // namespace engine
