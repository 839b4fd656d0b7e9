// engine::Task: a resumable step function, a lazy C++20 coroutine driven by the frame loop.
//
// Creating a Task does nothing: its body runs once it is started (Behaviour::StartCoroutine,
// Engine::StartTask), which runs its first step at once, up to its first wait, and returns a
// TaskHandle. Inside a task:
//
//   co_await engine::NextFrame{};   // resumes in the next Tick
//   co_await operation;             // an AsyncOperation: resumes in the first Tick after it
//                                   // was published (at once when it is already done)
//   co_await Other();               // a Task: runs it now, to its end, then continues;
//                                   // an exception from it comes out of the co_await
//   co_await handle;                // a started task's TaskHandle: resumes once it ended
//                                   // (at once when it already has)
//
// A Task owns its frame: destroying a Task, or abandoning a started one, destroys the frame and
// runs every destructor in it, including those of the tasks it is awaiting. Move-only. An
// exception escaping a started task is logged on the engine's error channel with its message
// and stack text, and ends that task; its waiters resume. Main thread only.
//
//   engine::Task Blink(Light& light) {
//       for (int i = 0; i < 3; ++i) { light.Toggle(); co_await engine::NextFrame{}; }
//   }
//   engine::TaskHandle h = behaviour->StartCoroutine(Blink(light));
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <utility>

namespace engine {

class AsyncOperation;
class TaskHandle;

namespace detail {
struct TaskState;  // the record of one started task; shared with its handles
class Scheduler;   // the started tasks, private to the engine
}  // namespace detail

class Task {
  public:
    struct promise_type;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    Task(Task&& other) noexcept : frame_(std::exchange(other.frame_, {})) {}
    Task& operator=(Task&& other) noexcept;
    ~Task();

    // False for a default-constructed or moved-from task.
    explicit operator bool() const { return static_cast<bool>(frame_); }

    // Awaiting a task runs it to its end inside the awaiting task (see above). Throws
    // core::NullReferenceError for an empty task.
    struct Awaiter {
        Handle child;
        bool await_ready() const noexcept { return false; }
        std::coroutine_handle<> await_suspend(Handle parent);
        void await_resume();
    };
    Awaiter operator co_await() && noexcept { return Awaiter{frame_}; }
    Awaiter operator co_await() & noexcept { return Awaiter{frame_}; }

    struct promise_type {
        detail::TaskState* state = nullptr;    // the started task this frame runs in
        std::coroutine_handle<> continuation;  // the awaiting task's frame, when nested
        std::exception_ptr error;

        Task get_return_object() noexcept { return Task(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct FinalAwaiter {
            bool await_ready() const noexcept { return false; }
            std::coroutine_handle<> await_suspend(Handle self) noexcept;
            void await_resume() const noexcept {}
        };
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        // Keeps the exception for the awaiting frame or the scheduler. For one that carries no
        // stack text of its own (not a core::Error), records the stack of the frame it left.
        void unhandled_exception() noexcept;
    };

    // Implementation.
  private:
    friend class detail::Scheduler;
    explicit Task(Handle frame) : frame_(frame) {}
    Handle release() { return std::exchange(frame_, {}); }
    Handle frame_;
};

// Waits for the next frame: the task resumes in the next Tick (never in the one that is
// running).
struct NextFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(Task::Handle waiter);
    void await_resume() const noexcept {}
};

// A shared handle to a started task. Copyable; an empty handle reads as done.
class TaskHandle {
  public:
    TaskHandle() = default;

    // True once the task ended: returned, threw, or was abandoned.
    bool done() const;
    // True when an exception ended it.
    bool failed() const;
    // True when it was abandoned (its behaviour died, or it was stopped) before its end.
    bool abandoned() const;
    explicit operator bool() const { return static_cast<bool>(state_); }

    struct Awaiter {
        std::shared_ptr<detail::TaskState> awaited;
        bool await_ready() const noexcept;
        void await_suspend(Task::Handle waiter);
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() const noexcept { return Awaiter{state_}; }

    // Implementation.
  private:
    friend class detail::Scheduler;
    friend class Behaviour;
    explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::TaskState> state_;
};

}  // namespace engine
