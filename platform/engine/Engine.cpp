/*
 * Drives the engine frame by frame. Tick runs one frame as a fixed series of steps, RunUntil
 * repeats it until a condition or limit is met, and Reset brings the engine back to frame zero.
 * The frame counter and the quit flag are atomic and can be used from other threads, while Tick
 * insists on the main thread and on not being nested in a frame or script.
 */
#include "engine/Engine.h"

#include <atomic>
#include <thread>

#include "core/Clock.h"
#include "core/Error.h"
#include "engine/MainThread.h"
#include "engine/ObjectAccess.h"
#include "engine/OperationQueue.h"
#include "engine/Scheduler.h"
#include "engine/Workers.h"

namespace engine {

namespace {
// Atomic so that log listeners on any thread can label a line with the frame then current.
std::atomic<std::int64_t> frame{0};
bool inTick = false;
std::atomic<bool> quit{false};

void RequireOutsideScripts(const char* what) {
    if (inTick || detail::ObjectAccess::running())
        throw core::Error(std::string(what) +
                          " cannot be called from inside a frame or from script code");
}

// The world and the task list have no locks: another thread driving them would race.
void RequireMainThread(const char* what) {
    if (!detail::MainThread::IsCurrent())
        throw core::Error(std::string(what) + " can only be called on the engine's main thread");
}
}  // namespace

void Engine::Tick() {
    RequireOutsideScripts("Engine::Tick");
    RequireMainThread("Engine::Tick");
    inTick = true;
    // The destructor clears the flag even when a step throws; otherwise every later Tick would be
    // refused.
    struct Leave {
        ~Leave() { inTick = false; }
    } leave;
    ++frame;
    // The order matters: finished operations are published before tasks resume, and destroys are
    // applied and memory freed only after this frame's starts and tasks have run.
    detail::OperationQueue::PublishFinished();
    detail::ObjectAccess::RunStarts();
    detail::Scheduler::ResumeReady(frame);
    detail::ObjectAccess::ApplyDestroys();
    detail::ObjectAccess::FreeDead();
}

std::int64_t Engine::frameCount() {
    return frame.load(std::memory_order_relaxed);
}

// The conditions are tested before each frame and in this order, so a met predicate wins over a
// quit request, and maxFrames of 0 runs no frame. With no predicate and no limits, only Quit ends
// the loop.
Engine::RunResult Engine::RunUntil(const std::function<bool()>& done, RunLimits limits) {
    const core::Clock& clock = core::Clock::Current();
    const auto started = clock.SteadyNow();
    std::int64_t frames = 0;
    for (;;) {
        if (done && done())
            return RunResult::PredicateMet;
        if (quitRequested())
            return RunResult::QuitRequested;
        if (limits.maxFrames && frames >= *limits.maxFrames)
            return RunResult::FrameLimit;
        if (limits.maxSeconds && clock.SteadyNow() - started >= *limits.maxSeconds)
            return RunResult::TimeLimit;
        const auto frameStart = std::chrono::steady_clock::now();
        Tick();
        ++frames;
        // Each deadline counts from its own frame's start. With a frame time of 16 ms, a frame
        // that took 20 ms is followed at once by the next, and the lost 4 ms are not made up.
        if (limits.frameTime)
            std::this_thread::sleep_until(frameStart + *limits.frameTime);
    }
}

void Engine::Quit() {
    quit.store(true, std::memory_order_release);
}

bool Engine::quitRequested() {
    return quit.load(std::memory_order_acquire);
}

bool Engine::HasPendingWork() {
    return detail::Scheduler::HasLiveTasks() || detail::OperationQueue::HasPending() ||
           detail::ObjectAccess::HasPendingStarts();
}

// The null owner means the task belongs to no behaviour, so no behaviour's StopCoroutine will end
// it.
TaskHandle Engine::StartTask(Task task) {
    return detail::Scheduler::Start(std::move(task), nullptr);
}

// Tasks are abandoned before the objects they may use are destroyed, and the workers are drained
// before the pending operations are dropped.
void Engine::Reset() {
    RequireOutsideScripts("Engine::Reset");
    detail::MainThread::Adopt();
    detail::Scheduler::AbandonAll();
    detail::ObjectAccess::DestroyAll();
    Workers::Drain();
    detail::OperationQueue::DropPending();
    quit.store(false, std::memory_order_release);
    frame = 0;
}

}  // namespace engine
