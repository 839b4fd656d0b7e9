/*
 * Drives coroutine tasks from start to end. Start runs a task at once up to its first wait, which
 * the awaiting code records in the TaskState; ResumeReady later continues those whose wait is
 * over. Resume and Finish are the common path for normal ends, failures and abandonment. Task code
 * and destructors can call back in here, so loops over the shared list go by index and hold their
 * own reference to the current state.
 */
#include "engine/Scheduler.h"

#include <algorithm>
#include <string>

#include "engine/Behaviour.h"
#include "engine/Engine.h"
#include "engine/EngineLog.h"
#include "engine/MainThread.h"
#include "engine/ObjectAccess.h"

namespace engine::detail {

namespace {
// In start order; ended tasks are dropped after each resume phase.
std::vector<std::shared_ptr<detail::TaskState>>& Tasks() {
    static std::vector<std::shared_ptr<detail::TaskState>> tasks;
    return tasks;
}

std::string Describe(const detail::TaskState& state, const std::exception_ptr& error) {
    std::string text;
    try {
        std::rethrow_exception(error);
    } catch (const core::Error& e) {
        return e.message() + "\n" + e.stackText();
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "unknown exception";
    }
    // The recorded stack is used only if it belongs to this very exception; otherwise the message
    // stands alone.
    if (state.thrown == error && !state.thrownStack.empty())
        text += "\n" + state.thrownStack;
    return text;
}
}  // namespace

TaskHandle Scheduler::Start(Task task, const Behaviour* owner) {
    if (!MainThread::IsCurrent())
        throw core::Error("tasks can only be started on the engine's main thread");
    if (!task)
        throw core::NullReferenceError("starting an empty task");
    auto state = std::make_shared<detail::TaskState>();
    state->root = task.release();
    // A plain pointer: the list and the callers of Resume keep the state alive while the frame can
    // use it.
    state->root.promise().state = state.get();
    state->resumePoint = state->root;
    state->owner = owner;
    Tasks().push_back(state);
    // The first stretch runs inside this call, so the returned handle may already be done.
    Resume(*state);
    return TaskHandle(state);
}

void Scheduler::Resume(detail::TaskState& state) {
    // The old wait is cleared before the code runs, because the next co_await writes its own wait
    // into the same fields.
    state.wait = detail::TaskState::Wait::None;
    state.operation.reset();
    state.awaited.reset();
    state.lastResumedFrame = Engine::frameCount();
    state.running = true;
    {
        ObjectAccess::ScriptScope script;
        state.resumePoint.resume();
    }
    state.running = false;
    // The root is tested, not resumePoint: an inner frame may have ended and passed control
    // outwards until the whole task was over.
    if (state.abandonWhenSuspended || state.root.done())
        Finish(state);
}

void Scheduler::Finish(detail::TaskState& state) {
    // The handle is taken out and done is set before anything is destroyed, so a destructor that
    // abandons this task again returns at once.
    Task::Handle root = std::exchange(state.root, {});
    state.done = true;
    state.resumePoint = {};
    // A task that was told to stop while running but still reached its end is not marked
    // abandoned.
    if (state.abandonWhenSuspended && !root.done()) {
        state.abandoned = true;
    } else if (root.promise().error) {
        state.failed = true;
        // The owner is alive here: a dead owner's tasks are abandoned, not finished.
        EngineLog::Error(Describe(state, root.promise().error), state.owner);
        state.thrown = nullptr;
        state.thrownStack.clear();
    }
    ObjectAccess::ScriptScope script;  // destructors in the frame are script code
    root.destroy();
}

void Scheduler::Abandon(detail::TaskState& state) {
    if (state.done)
        return;
    // A running frame must not be destroyed. The mark makes Resume finish the task as soon as
    // control comes back.
    if (state.running) {
        state.abandonWhenSuspended = true;
        return;
    }
    state.abandonWhenSuspended = true;
    Finish(state);
}

void Scheduler::AbandonOwnedBy(const Behaviour* owner) {
    auto& tasks = Tasks();
    // The size is read anew on each round, so tasks that destructors start for the same owner are
    // abandoned too.
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (tasks[i]->owner != owner || tasks[i]->done)
            continue;
        auto keep = tasks[i];  // destructors may start tasks and grow the list
        Abandon(*keep);
    }
}

void Scheduler::AbandonAll() {
    auto& tasks = Tasks();
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        auto keep = tasks[i];
        Abandon(*keep);
    }
    tasks.clear();
}

bool Scheduler::Ready(const detail::TaskState& state, std::int64_t frame) {
    // Comparing with the last resumed frame keeps a task to one resume per frame, even if its new
    // wait is already over.
    if (state.done || state.running || state.lastResumedFrame >= frame)
        return false;
    switch (state.wait) {
        case detail::TaskState::Wait::Frame:
            return state.readyFrame <= frame;
        case detail::TaskState::Wait::Operation:
            return state.operation->published;
        // List order matters: if the awaited task stands earlier and ends in this pass, the waiter
        // can still resume in the same frame; if it stands later, the waiter resumes in a later
        // pass.
        case detail::TaskState::Wait::Task:
            return state.awaited->done;
        case detail::TaskState::Wait::None:
            return false;
    }
    return false;
}

void Scheduler::ResumeReady(std::int64_t frame) {
    auto& tasks = Tasks();
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (!Ready(*tasks[i], frame))
            continue;
        // Keeps the state alive even if the resumed code calls AbandonAll, which empties the list.
        auto keep = tasks[i];
        Resume(*keep);
    }
    // Ended tasks go only after the loop, as erasing inside it would shift the indexes.
    std::erase_if(tasks, [](const auto& state) { return state->done; });
}

bool Scheduler::HasLiveTasks() {
    for (const auto& state : Tasks())
        if (!state->done && !state->abandoned)
            return true;
    return false;
}

std::int64_t Scheduler::nextFrame() {
    return Engine::frameCount() + 1;
}

}  // namespace engine::detail
