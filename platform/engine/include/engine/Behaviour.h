// engine::Behaviour: the base of scripted components (the boot layer's and hot-update code's).
//
// Adds Start (run once, in the first Tick after the behaviour entered the world, before its
// tasks get their first frame) and tasks: StartCoroutine runs a task's first step at once and
// the engine resumes it frame by frame. When the behaviour dies, its tasks are abandoned:
// their frames are destroyed, so every destructor in them runs, before OnDestroy. Main thread
// only.
//
//   class Spinner : public engine::Behaviour {
//       void Start() override { StartCoroutine(Spin()); }
//       engine::Task Spin() { for (;;) { turn(); co_await engine::NextFrame{}; } }
//   };
#pragma once

#include "engine/Component.h"
#include "engine/Task.h"

namespace engine {

class Behaviour : public Component {
  public:
    Behaviour() = default;

    // Runs `task`'s first step now, up to its first wait, and lets the engine drive the rest.
    // An exception escaping the task is logged on the error channel (with this behaviour as
    // context) and ends it. Throws core::NullReferenceError when `task` is empty, or when this
    // behaviour is dead, or not on a GameObject that is in the world and active.
    TaskHandle StartCoroutine(Task task);
    // Abandons one task of this behaviour (no effect when it already ended or is not ours).
    void StopCoroutine(const TaskHandle& handle);
    // Abandons every task started on this behaviour (their destructors run now, or at the end
    // of the step for one that is running).
    void StopAllCoroutines();

    // Implementation.
  protected:
    virtual void Start() {}

  private:
    friend class World;
    friend struct detail::ObjectAccess;
    bool started_ = false;
};

}  // namespace engine
