/*
 * Ties coroutines to the behaviour that starts them by passing it to the Scheduler as their owner,
 * which is how they are later stopped one by one or all together.
 */
#include "engine/Behaviour.h"

#include "engine/GameObject.h"
#include "engine/ObjectAccess.h"
#include "engine/Scheduler.h"

namespace engine {

TaskHandle Behaviour::StartCoroutine(Task task) {
    if (!task)
        throw core::NullReferenceError("StartCoroutine: the task is empty");
    if (detail::ObjectAccess::Dying(*this))
        throw core::NullReferenceError("StartCoroutine: the behaviour " + name() + " is destroyed");
    // Evaluated left to right, so gameObject() is asked only once the behaviour is attached.
    if (!attached() || !gameObject().inWorld() || !gameObject().activeInHierarchy())
        throw core::NullReferenceError("StartCoroutine: the behaviour " + name() +
                                       " is not on an active object in the world");
    return detail::Scheduler::Start(std::move(task), this);
}

void Behaviour::StopCoroutine(const TaskHandle& handle) {
    // An empty handle, or one whose task belongs to another owner, is ignored without an error.
    if (handle.state_ && handle.state_->owner == this)
        detail::Scheduler::Abandon(*handle.state_);
}

void Behaviour::StopAllCoroutines() {
    detail::Scheduler::AbandonOwnedBy(this);
}

}  // namespace engine
