// engine::SceneManager: loads scenes by name, replacing every open scene.
//
// A scene is looked for in the loaded scene bundles first (in open order), then in the
// package's built-in scenes; a name matches the scene's file name without extension or its
// path, ignoring ASCII case. Loading destroys every world object not marked to survive scene
// changes, then creates the scene's objects and components. Components are found by type
// name in TypeRegistry; a name no one registered gives a "script missing" warning naming the
// object and the type, and the object is still created. An unknown scene name, or a damaged
// scene file, is an error on the log and no scene change. Main thread only.
//
//   engine::SceneManager::LoadScene("SceneLogo");
//   auto op = engine::SceneManager::LoadSceneAsync("SceneLogo");   // empty: unknown name
//   co_await op;
#pragma once

#include <string_view>

#include "engine/AsyncOperation.h"
#include "engine/Scene.h"

namespace engine {

class SceneManager {
  public:
    // False (with the error) when the scene is unknown or its file damaged.
    static bool LoadScene(std::string_view name);
    // The file is read and parsed on the workers; the scene replaces the open ones when the
    // operation is published. An empty operation (done, with an error) for an unknown name.
    static AsyncOperation LoadSceneAsync(std::string_view name);
    // The scene loaded last; invalid before the first load.
    static Scene GetActiveScene();
    // Whether a scene of that name can be loaded now.
    static bool Exists(std::string_view name);
    // Implementation.
  private:
    friend struct SceneManagerTestPeer;

    SceneManager() = delete;
    // Forgets the active scene (the world is the engine's to reset).
    static void Reset();
};

}  // namespace engine
