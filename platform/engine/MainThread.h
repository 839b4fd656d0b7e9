// engine::detail::MainThread: which thread is the engine's main thread (private to the engine).
//
// The first non-worker thread that asks becomes the main thread; Engine::Reset makes the
// caller the main thread. Thread-safe.
#pragma once

namespace engine::detail {

class MainThread {
  public:
    static bool IsCurrent();
    // Makes the calling thread the main thread.
    static void Adopt();
};

}  // namespace engine::detail
