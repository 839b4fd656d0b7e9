// engine::Engine: the frame loop.
//
// One Tick() is one frame: publish the asynchronous operations that finished (in start
// order), run pending Start calls, resume every task whose wait is over (in the order the
// tasks were started, each at most once per frame), then apply deferred destroys and free the
// memory of dead objects. Tests drive Tick() themselves; programs use RunUntil.
//
// The main thread is the thread that first used the engine (or last reset it);
// everything here is main thread only, except frameCount(), quitRequested() and Quit(). Tick,
// RunUntil and starting a task (here or on a behaviour) throw core::Error on any other thread.
//
//   engine::GameObject::Create("Boot")->AddComponent<GameStartup>();
//   engine::Engine::RunUntil([] { return loaded; }, {.maxFrames = 600});
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "engine/Task.h"

namespace engine {

// Where Engine::RunUntil stops at the latest; no limit when empty.
struct RunLimits {
    std::optional<std::int64_t> maxFrames{};
    std::optional<std::chrono::duration<double>> maxSeconds{};  // steady time of Clock::Current()
    // The shortest real time a frame takes: RunUntil sleeps for the rest (none: no pause).
    std::optional<std::chrono::duration<double>> frameTime{};
};

class Engine {
  public:
    static void Tick();
    // The number of the current frame: Ticks started since start or the last reset.
    // Any thread; off the main thread it is the frame current at some moment of the call.
    static std::int64_t frameCount();

    using RunLimits = engine::RunLimits;
    enum class RunResult { PredicateMet, QuitRequested, FrameLimit, TimeLimit };
    // Ticks until `done` returns true (checked before each frame), a quit is requested, or a
    // limit is reached. With no predicate it runs until a quit or a limit.
    static RunResult RunUntil(const std::function<bool()>& done, RunLimits limits = {});

    // Asks RunUntil to stop before its next frame. Any thread.
    static void Quit();
    static bool quitRequested();

    // True while anything may still happen without outside help: a task that has not ended, an
    // operation not yet published (web requests included), or a Start not yet run.
    static bool HasPendingWork();

    // Starts a task that belongs to no behaviour (engine-internal work, tests): runs its first
    // step now; it lives until it ends or the engine is reset. Throws core::NullReferenceError for
    // an empty task.
    static TaskHandle StartTask(Task task);

    // Implementation.
  private:
    friend struct EngineTestPeer;

    Engine() = delete;
    // Back to a fresh engine: abandons every task, destroys every world object (those that
    // survive scene changes too), waits for the workers to finish and drops unpublished
    // operations, clears the quit request and the frame count, and makes the calling thread
    // the main thread. Log listeners, Application and QualitySettings are left alone.
    static void Reset();
};

}  // namespace engine
