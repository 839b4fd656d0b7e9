// engine::World: the live GameObjects, and what happens to them between frames.
//
// The world owns every GameObject created by GameObject::Create or Instantiate (roots and,
// through them, their children), in creation order. It runs pending Start calls, applies
// deferred destroys, and frees dead objects once no script code stands on them. Scene loading
// uses UnloadSceneObjects to clear the stage. Main thread only.
//
//   engine::World::UnloadSceneObjects();   // everything not marked DontDestroyOnLoad goes
#pragma once

#include <cstddef>
#include <vector>

namespace engine {

class GameObject;

class World {
  public:
    // Destroys, now, every world object whose root is not marked DontDestroyOnLoad (their
    // memory is freed at once, or at the end of the frame when script code is running).
    static void UnloadSceneObjects();
    // The live root objects, in creation order.
    static std::vector<GameObject*> rootObjects();
    // Live objects in the world: GameObjects and their components.
    static std::size_t liveObjectCount();

    // Implementation.
  private:
    World() = delete;
};

}  // namespace engine
