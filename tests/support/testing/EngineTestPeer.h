// engine::EngineTestPeer: the engine's reset, for tests and benchmarks that run the frame loop
// afresh. Main thread, outside a frame and outside script code.
//
//   void SetUp() override { engine::EngineTestPeer::Reset(); }
#pragma once

#include "engine/Engine.h"

namespace engine {

struct EngineTestPeer {
    // Back to a fresh engine: no task, no world object (survivors of scene changes included),
    // idle workers, no unpublished operation, no quit request, frame 0, and the calling thread
    // as the main thread. Log listeners, Application and QualitySettings are left alone.
    static void Reset() { Engine::Reset(); }
};

}  // namespace engine
