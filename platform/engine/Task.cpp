/*
 * Holds the coroutine side of tasks: who owns a frame, how control passes between nested tasks,
 * and how a wait is recorded. A Task destroys the frame it holds. Awaiting a child gives it the
 * parent's TaskState and transfers control straight into it, and its end transfers back. NextFrame
 * and TaskHandle waits store the waiting frame in that state and suspend, leaving the Scheduler to
 * resume it.
 */
#include "engine/Task.h"

#include "core/Error.h"
#include "core/StackTrace.h"
#include "engine/Scheduler.h"

namespace engine {

Task& Task::operator=(Task&& other) noexcept {
    // Without this test, self-assignment would destroy the frame and then keep its dead handle.
    if (this != &other) {
        if (frame_)
            frame_.destroy();
        frame_ = std::exchange(other.frame_, {});
    }
    return *this;
}

Task::~Task() {
    if (frame_)
        frame_.destroy();
}

std::coroutine_handle<> Task::Awaiter::await_suspend(Handle parent) {
    if (!child)
        throw core::NullReferenceError("awaiting an empty task");
    if (child.done())
        return parent;  // awaited before: nothing left to run
    // Sharing the state lets a wait deep inside the child suspend the whole task.
    child.promise().state = parent.promise().state;
    child.promise().continuation = parent;
    return child;
}

void Task::Awaiter::await_resume() {
    // Rethrows the child's failure at the parent's co_await, where the parent may catch it.
    if (child && child.promise().error)
        std::rethrow_exception(child.promise().error);
}

void Task::promise_type::unhandled_exception() noexcept {
    error = std::current_exception();
    if (state == nullptr || state->thrown == error)
        return;  // passing outwards from an awaited task: the innermost stack stays
    try {
        std::rethrow_exception(error);
    } catch (const core::Error&) {
        return;  // has its own
    } catch (...) {
    }
    try {
        // The stack is stored before thrown is set, so if capturing fails, thrown does not point
        // at an exception without its stack.
        state->thrownStack = core::StackTrace::Capture(1).ToString();
        state->thrown = error;
    } catch (...) {
        // Without memory for the stack text the message alone is logged.
    }
}

std::coroutine_handle<> Task::promise_type::FinalAwaiter::await_suspend(Handle self) noexcept {
    if (auto next = self.promise().continuation)
        return next;
    // A root task has no continuation; the no-op handle returns control to Scheduler::Resume.
    return std::noop_coroutine();
}

namespace {
detail::TaskState& StateOf(Task::Handle waiter) {
    detail::TaskState* state = waiter.promise().state;
    if (!state)
        throw core::Error("a task waits before it was started");
    return *state;
}
}  // namespace

void NextFrame::await_suspend(Task::Handle waiter) {
    detail::TaskState& state = StateOf(waiter);
    // The waiter may be a nested child, and resuming must continue there and not at the root.
    state.resumePoint = waiter;
    state.wait = detail::TaskState::Wait::Frame;
    state.readyFrame = detail::Scheduler::nextFrame();
}

// An empty handle counts as done, but neither failed nor abandoned.
bool TaskHandle::done() const {
    return !state_ || state_->done;
}
bool TaskHandle::failed() const {
    return state_ && state_->failed;
}
bool TaskHandle::abandoned() const {
    return state_ && state_->abandoned;
}

bool TaskHandle::Awaiter::await_ready() const noexcept {
    return !awaited || awaited->done;
}

void TaskHandle::Awaiter::await_suspend(Task::Handle waiter) {
    detail::TaskState& state = StateOf(waiter);
    // Such a wait could not end, because done is set only after the task has stopped waiting.
    if (awaited.get() == &state)
        throw core::Error("a task cannot wait for its own end");
    state.resumePoint = waiter;
    state.wait = detail::TaskState::Wait::Task;
    state.awaited = awaited;
}

}  // namespace engine
