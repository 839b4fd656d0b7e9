// engine::SceneManagerTestPeer: forgets the active scene, for tests and benchmarks that boot
// again in one process. Main thread.
#pragma once

#include "engine/SceneManager.h"

namespace engine {

struct SceneManagerTestPeer {
    // GetActiveScene() is invalid again; the world's objects are the engine's to reset.
    static void Reset() { SceneManager::Reset(); }
};

}  // namespace engine
