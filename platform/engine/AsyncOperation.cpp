/*
 * Runs a piece of work once, on whichever thread claims it first: the worker that Launch hands it
 * to, or a caller of WaitUntilFinished that gets there sooner. The state is shared by handles,
 * worker and queue; its `begun` flag settles who runs the work, and `finished` makes the result
 * visible to other threads. Publishing is a separate, later step, done by the OperationQueue or
 * when isDone or an awaiter notices the finish.
 */
#include "engine/AsyncOperation.h"

#include "engine/MainThread.h"
#include "engine/OperationQueue.h"
#include "engine/Scheduler.h"
#include "engine/Workers.h"

namespace engine {

namespace {
const std::string kNoOperation = "no operation";
const std::string kNoError;

// Runs the work unless another thread has begun it; false then.
bool RunWork(detail::OperationState& state) {
    // The exchange lets exactly one caller see false, so the work cannot run twice.
    if (state.begun.exchange(true, std::memory_order_acq_rel))
        return false;
    {
        std::function<void()> work = std::move(state.work);
        try {
            work();
        } catch (const core::Error& e) {
            state.error = e.message();
        } catch (const std::exception& e) {
            state.error = e.what();
        } catch (...) {
            state.error = "unknown exception";
        }
    }  // captured state is released before the operation counts as finished
    // Pairs with the acquire loads elsewhere: a thread that sees `finished` set also sees the
    // error text written before it.
    state.finished.store(true, std::memory_order_release);
    state.finished.notify_all();
    return true;
}
}  // namespace

void AsyncOperation::Launch(const std::shared_ptr<detail::OperationState>& state,
                            std::function<void()> work) {
    detail::MainThread::IsCurrent();  // the first user of the engine fixes the main thread
    detail::OperationQueue::Add(state);
    // Without work the operation is finished at once. Setting `begun` too keeps WaitUntilFinished
    // from calling an empty function.
    if (!work) {
        state->begun.store(true, std::memory_order_relaxed);
        state->finished.store(true, std::memory_order_release);
        return;
    }
    state->work = std::move(work);
    // The captured pointer keeps the state alive until the worker is through, even if the handles
    // are dropped.
    Workers::Submit([state] { RunWork(*state); });
}

bool AsyncOperation::isDone() const {
    if (!state_)
        return true;
    if (!state_->finished.load(std::memory_order_acquire))
        return false;
    // Other threads also get true, but leave the publishing to the main thread.
    if (detail::MainThread::IsCurrent() && !state_->published)
        detail::OperationQueue::Publish(*state_);
    return true;
}

// Runs the work on this thread if no worker has begun it, and otherwise blocks until the one who
// did is finished.
void AsyncOperation::WaitUntilFinished() const {
    if (state_ && !RunWork(*state_))
        state_->finished.wait(false, std::memory_order_acquire);
}

// Never runs the work itself, so it blocks until another thread has done so.
void AsyncOperation::WaitUntilWorkerFinished() const {
    if (state_)
        state_->finished.wait(false, std::memory_order_acquire);
}

bool AsyncOperation::finished() const {
    return !state_ || state_->finished.load(std::memory_order_acquire);
}

const std::string& AsyncOperation::error() const {
    if (!state_)
        return kNoOperation;
    return state_->finished.load(std::memory_order_acquire) ? state_->error : kNoError;
}

void AsyncOperation::OnCompleted(std::function<void()> callback) const {
    if (!callback)
        return;
    // With nothing left to wait for, the callback runs right here, before OnCompleted returns.
    if (!state_ || state_->published) {
        callback();
        return;
    }
    state_->callbacks.push_back(std::move(callback));
}

bool AsyncOperation::Awaiter::await_ready() const noexcept {
    if (!state)
        return true;
    if (!state->finished.load(std::memory_order_acquire))
        return false;
    if (!state->published)
        detail::OperationQueue::Publish(*state);
    return true;
}

void AsyncOperation::Awaiter::await_suspend(Task::Handle waiter) {
    detail::TaskState* task = waiter.promise().state;
    if (!task)
        throw core::Error("a task waits before it was started");
    // Nothing resumes here; the task's state only records where to go on and which operation it
    // waits for.
    task->resumePoint = waiter;
    task->wait = detail::TaskState::Wait::Operation;
    task->operation = state;
}

}  // namespace engine
