// engine::AsyncOperation: a piece of work that runs on the engine's worker threads.
//
// An operation goes through three stages: running (its work is queued or running on a
// worker), finished (the work returned or threw; its result is stored), published (the
// main thread ran its publish step, which is where game-visible state changes, such as
// adding a bundle to the loaded list, and then its completion callbacks).
//
// isDone() on the main thread publishes a finished operation on the spot, so a tight loop
// `while (!op.isDone()) {}` without any Tick ends as soon as the worker is done, and the
// result and everything the publish step does are in place when it ends. Otherwise Tick
// publishes finished operations, in the order they were started. A task awaiting the
// operation resumes in the first Tick after it was published (at once when it is already
// done, which on the main thread publishes it).
//
// A handle: copies share one operation, which lives as long as any copy or its queued work,
// so a task abandoned while it waits leaves nothing dangling. Thread safety: the work runs on
// a worker (or on the thread that waits for it, see WaitUntilFinished); everything else is
// main thread only, except isDone()/finished(), which any thread may read (off the main
// thread, isDone() never publishes).
//
//   auto op = engine::AsyncOperationOf<std::string>::Run(
//       [path] { return core::File::ReadAllText(path); });
//   co_await op;
//   if (op.error().empty()) use(op.result());
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/Error.h"
#include "engine/Task.h"

namespace engine {

namespace detail {
// Shared between the handles, the worker and the engine's list of pending operations.
struct OperationState {
    virtual ~OperationState() = default;
    // The publish step; runs on the main thread once the work finished, before callbacks.
    virtual void Publish() = 0;

    std::atomic<bool> finished{false};  // written by the worker, release
    // Set by whichever begins the work: the worker, or a thread that waits before it.
    std::atomic<bool> begun{false};
    std::function<void()> work;                    // read only by the one that begins it
    bool published = false;                        // main thread
    std::string error;                             // set before `finished`; empty on success
    std::vector<std::function<void()>> callbacks;  // main thread
};
}  // namespace detail

class AsyncOperation {
  public:
    // An empty handle: reads as done, with the error "no operation".
    AsyncOperation() = default;

    // True once the work finished; on the main thread it publishes the operation first if
    // it was not yet published, so everything the operation promises is readable then.
    bool isDone() const;
    // True once the work finished, published or not. Any thread; never publishes.
    bool finished() const;
    // Blocks the calling thread until the work finished (not published); no core spins
    // meanwhile. Work that no worker has begun yet runs on the calling thread instead, so a
    // wait costs no worker's wake-up. Not from a worker thread.
    void WaitUntilFinished() const;
    // Blocks the calling thread until a worker finished the work (not published); no core
    // spins meanwhile, and the work never runs here: for a thread that only watches the
    // workers, such as a measurement of them. Not from a worker thread.
    void WaitUntilWorkerFinished() const;
    // 0 while running, 1 once done.
    float progress() const { return finished() ? 1.0f : 0.0f; }
    // The text of the exception the work threw (core::Error's message, or what()); empty on
    // success and while running.
    const std::string& error() const;

    // Runs `callback` on the main thread once the operation is published: in the Tick or
    // isDone() poll that publishes it, or at once when it already is.
    void OnCompleted(std::function<void()> callback) const;

    // Waits (inside a task) until the operation is published.
    struct Awaiter {
        std::shared_ptr<detail::OperationState> state;
        bool await_ready() const noexcept;
        void await_suspend(Task::Handle waiter);
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() const noexcept { return Awaiter{state_}; }

    explicit operator bool() const { return static_cast<bool>(state_); }

    // Implementation.
  protected:
    explicit AsyncOperation(std::shared_ptr<detail::OperationState> state)
        : state_(std::move(state)) {}
    // Queues the operation's work on the workers and registers it for publishing.
    static void Launch(const std::shared_ptr<detail::OperationState>& state,
                       std::function<void()> work);
    std::shared_ptr<detail::OperationState> state_;
};

// An operation with a result of type T (default-constructible, movable).
template <class T>
class AsyncOperationOf : public AsyncOperation {
  public:
    using Work = std::function<T()>;
    // Runs on the main thread when the operation is published, before the callbacks; may
    // change the result (for example, turn a parsed file into a registered bundle). An
    // exception from it is logged on the error channel and becomes error().
    using PublishStep = std::function<void(T& result, const std::string& error)>;

    AsyncOperationOf() = default;

    // Queues `work` on the engine's workers. An exception from it becomes error(); the
    // result then stays default-constructed.
    static AsyncOperationOf Run(Work work, PublishStep publish = {}) {
        auto state = std::make_shared<State>();
        state->publish = std::move(publish);
        State* raw = state.get();
        AsyncOperation::Launch(state, [raw, work = std::move(work)] { raw->result = work(); });
        return AsyncOperationOf(std::move(state));
    }
    // An operation that is already finished with `result` (and `error`, when not empty); it
    // is published by the first isDone(), co_await or Tick, like any other.
    static AsyncOperationOf Finished(T result, std::string error = {}) {
        auto state = std::make_shared<State>();
        state->result = std::move(result);
        state->error = std::move(error);
        AsyncOperation::Launch(state, {});
        return AsyncOperationOf(std::move(state));
    }

    // The result: the default value while running or after a failure. Main thread; read it
    // once isDone() is true.
    const T& result() const {
        if (!state_)
            throw core::NullReferenceError("empty asynchronous operation");
        return static_cast<const State&>(*state_).result;
    }

    // Implementation.
  private:
    struct State final : detail::OperationState {
        T result{};
        PublishStep publish;
        void Publish() override {
            if (publish)
                publish(result, error);
        }
    };
    explicit AsyncOperationOf(std::shared_ptr<State> state) : AsyncOperation(std::move(state)) {}
};

}  // namespace engine
