// engine::detail::Scheduler: the started tasks and their waits (private to the engine).
//
// Every started task has one TaskState, kept here in start order until it ended. The frame
// loop resumes each task whose wait is over at most once per frame. Main thread only.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/AsyncOperation.h"
#include "engine/Task.h"

namespace engine {

class Behaviour;

namespace detail {
struct TaskState {
    enum class Wait { None, Frame, Operation, Task };

    Task::Handle root;                    // owned; null once the task ended
    std::coroutine_handle<> resumePoint;  // the innermost frame that waits
    Wait wait = Wait::None;
    std::int64_t readyFrame = 0;
    std::shared_ptr<OperationState> operation;
    std::shared_ptr<TaskState> awaited;
    const Behaviour* owner = nullptr;  // null for engine tasks
    std::int64_t lastResumedFrame = -1;
    bool running = false;
    bool abandonWhenSuspended = false;
    bool done = false;
    bool failed = false;
    bool abandoned = false;
    // The last exception without stack text of its own that left one of the task's frames,
    // and the stack where it first did; rethrown outwards, it keeps that stack.
    std::exception_ptr thrown;
    std::string thrownStack;
};

class Scheduler {
  public:
    static TaskHandle Start(Task task, const Behaviour* owner);
    static void Abandon(TaskState& state);
    static void AbandonOwnedBy(const Behaviour* owner);
    static void AbandonAll();
    // The resume phase of a frame.
    static void ResumeReady(std::int64_t frame);
    // The frame a NextFrame issued now resumes in.
    static std::int64_t nextFrame();
    static bool HasLiveTasks();

    // Implementation.
  private:
    static void Resume(TaskState& state);
    static void Finish(TaskState& state);
    static bool Ready(const TaskState& state, std::int64_t frame);
};

}  // namespace detail

}  // namespace engine
