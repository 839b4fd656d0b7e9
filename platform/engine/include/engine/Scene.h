// engine::Scene: a loaded scene as the scene manager reports it.
//
// A value: the scene's name (its file name without extension), its path inside its bundle
// or the built-in content, where it came from (a bundle's name, or "builtin"), and handles to
// the root objects it created (which report dead once the objects are gone). Main thread only.
#pragma once

#include <string>
#include <vector>

#include "engine/Object.h"

namespace engine {

class GameObject;

class Scene {
  public:
    Scene() = default;
    Scene(std::string name, std::string path, std::string source,
          std::vector<Ref<GameObject>> roots);

    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }
    // The bundle name, or "builtin".
    const std::string& source() const { return source_; }
    bool IsValid() const { return !name_.empty(); }
    // The scene's root objects that are still alive.
    std::vector<GameObject*> GetRootGameObjects() const;

    // Implementation.
  private:
    std::string name_;
    std::string path_;
    std::string source_;
    std::vector<Ref<GameObject>> roots_;
};

}  // namespace engine
