/*
 * Takes objects from entering the world to having their memory freed. Entry registers a whole tree
 * as live, then runs Awake on its active part and queues each awoken Behaviour for RunStarts.
 * Destruction kills first and unlinks second: OnDestroy runs while the tree is still linked, then
 * the owning pointer goes to Bury. Callbacks run inside a ScriptScope, whose depth decides whether
 * Bury frees at once or parks the object for FreeDead. Since callbacks may change the lists being
 * walked, the tree walks that run them go over Snapshot copies.
 */
#include "engine/World.h"

#include <algorithm>
#include <map>

#include "engine/Behaviour.h"
#include "engine/EngineLog.h"
#include "engine/ObjectAccess.h"
#include "engine/Scheduler.h"

namespace engine {

namespace {
struct WorldState {
    std::vector<std::unique_ptr<GameObject>> roots;  // creation order
    std::map<std::int64_t, Object*> live;            // by instance id: creation order
    std::vector<Ref<Behaviour>> pendingStart;        // awoken, not started
    std::vector<Ref<Object>> pendingDestroy;         // Destroy calls of this frame
    std::vector<std::unique_ptr<Object>> dead;       // freed at the end of the frame
    int scriptDepth = 0;
};

// Never destroyed: objects and task frames must not be torn down during static destruction,
// after the log and the workers they may use are gone.
WorldState& W() {
    static WorldState& state = *new WorldState;
    return state;
}

// Call it from inside a catch block: the bare throw rethrows the exception in flight so it can be
// sorted by type here. With none in flight it would end the program.
void LogScriptError(std::string_view where, const Object& context) {
    try {
        throw;
    } catch (const core::Error& e) {
        EngineLog::Error(std::string(where) + ": " + e.message() + "\n" + e.stackText(), &context);
    } catch (const std::exception& e) {
        EngineLog::Error(std::string(where) + ": " + e.what(), &context);
    } catch (...) {
        EngineLog::Error(std::string(where) + ": unknown exception", &context);
    }
}

void Bury(std::unique_ptr<Object> object) {
    if (W().scriptDepth > 0) {
        W().dead.push_back(std::move(object));
    }
    // else: freed here, as `object` goes out of scope
}

// Refs instead of raw pointers: a callback may destroy a later element or reallocate the source
// vector, so callers test each get() before use.
template <class T>
std::vector<Ref<T>> Snapshot(const std::vector<std::unique_ptr<T>>& objects) {
    std::vector<Ref<T>> refs;
    refs.reserve(objects.size());
    for (const auto& object : objects)
        refs.emplace_back(object.get());
    return refs;
}
}  // namespace

namespace detail {

// Object internals -------------------------------------------------------------------------

void ObjectAccess::Die(Object& object) {
    // The order matters: the scheduler is told first, then OnDestroy runs with the object still
    // marked alive. A throw from it is logged, so the steps below still happen.
    if (auto* behaviour = dynamic_cast<Behaviour*>(&object))
        Scheduler::AbandonOwnedBy(behaviour);
    {
        ObjectAccess::ScriptScope script;
        try {
            object.OnDestroy();
        } catch (...) {
            LogScriptError("OnDestroy", object);
        }
    }
    object.life_->alive.store(false, std::memory_order_release);
    // The map holds raw pointers, so the entry has to go before the object is freed.
    W().live.erase(object.instanceId_);
}

void ObjectAccess::KillOne(Object& object) {
    if (object.dying_)
        return;
    // Set before Die, so an OnDestroy that destroys its own object again returns at the check
    // above.
    object.dying_ = true;
    Die(object);
}

void ObjectAccess::KillTree(GameObject& object) {
    if (object.dying_)
        return;
    object.dying_ = true;
    for (auto& c : Snapshot(object.components_))
        if (Component* component = c.get())
            KillOne(*component);
    for (auto& c : Snapshot(object.children_))
        if (GameObject* child = c.get())
            KillTree(*child);
    Die(object);
}

// Scopes nest: an Awake (depth 1) that destroys another object at once runs that OnDestroy at
// depth 2; Bury then sees 1 and parks the memory.
ObjectAccess::ScriptScope::ScriptScope() {
    ++W().scriptDepth;
}
ObjectAccess::ScriptScope::~ScriptScope() {
    --W().scriptDepth;
}

bool ObjectAccess::running() {
    return W().scriptDepth > 0;
}

bool ObjectAccess::IsBehaviour(const Object& object) {
    return dynamic_cast<const Behaviour*>(&object) != nullptr;
}

GameObject* ObjectAccess::AddRoot(std::unique_ptr<GameObject> root) {
    GameObject* added = root.get();
    // Linked before Awake runs, because an Awake that destroys this object makes DestroyNow look
    // for it among the roots.
    W().roots.push_back(std::move(root));
    if (!added->inWorld_)
        EnterWorld(*added);
    return added;
}

std::unique_ptr<GameObject> ObjectAccess::TakeRoot(GameObject& root) {
    auto& roots = W().roots;
    auto it =
        std::find_if(roots.begin(), roots.end(), [&](const auto& r) { return r.get() == &root; });
    if (it == roots.end())
        throw core::Error("the object " + root.name() + " is not a root of the world");
    std::unique_ptr<GameObject> taken = std::move(*it);
    roots.erase(it);
    return taken;
}

void ObjectAccess::MarkInWorld(GameObject& object) {
    object.inWorld_ = true;
    RegisterLive(object);
    for (auto& component : object.components_)
        RegisterLive(*component);
    for (auto& child : object.children_)
        MarkInWorld(*child);
}

void ObjectAccess::EnterWorld(GameObject& object) {
    // Two passes, so the whole tree is registered and can be found through FindLive by the first
    // Awake.
    MarkInWorld(object);
    AwakenTree(object);
}

void ObjectAccess::RegisterLive(Object& object) {
    if (object.IsAlive())
        W().live.emplace(object.instanceId_, &object);
}

void ObjectAccess::AwakenTree(GameObject& object) {
    // An inactive subtree is left unawoken. A later call can pick it up, since Awaken skips
    // components already done.
    if (!object.IsAlive() || object.dying_ || !object.activeInHierarchy())
        return;
    for (auto& c : Snapshot(object.components_))
        if (Component* component = c.get(); component && !component->dying_)
            Awaken(*component);
    for (auto& c : Snapshot(object.children_))
        if (GameObject* child = c.get())
            AwakenTree(*child);
}

void ObjectAccess::Awaken(Component& component) {
    if (component.awoken_)
        return;
    component.awoken_ = true;
    {
        ScriptScope script;
        try {
            component.Awake();
        } catch (...) {
            LogScriptError("Awake", component);
        }
    }
    // A throwing Awake still leads to Start; an Awake that destroyed its own component does not.
    if (auto* behaviour = dynamic_cast<Behaviour*>(&component); behaviour && behaviour->IsAlive())
        W().pendingStart.emplace_back(behaviour);
}

void ObjectAccess::StopTreeTasks(GameObject& object) {
    for (auto& c : Snapshot(object.components_))
        if (auto* behaviour = dynamic_cast<Behaviour*>(c.get()))
            behaviour->StopAllCoroutines();
    for (auto& c : Snapshot(object.children_))
        if (GameObject* child = c.get())
            StopTreeTasks(*child);
}

void ObjectAccess::DestroyNow(Object& object) {
    if (object.dying_)
        return;
    if (auto* go = dynamic_cast<GameObject*>(&object)) {
        KillTree(*go);
        if (!go->inWorld_)
            return;  // detached: its owner frees it
        if (GameObject* parent = go->parent_) {
            // Searched after KillTree, since OnDestroy may have changed this list and made an
            // earlier iterator stale.
            auto& siblings = parent->children_;
            auto it = std::find_if(siblings.begin(), siblings.end(),
                                   [&](const auto& c) { return c.get() == go; });
            if (it == siblings.end())
                return;
            std::unique_ptr<GameObject> taken = std::move(*it);
            siblings.erase(it);
            // A parked object can outlive its parent, so it must not keep a pointer to it.
            taken->parent_ = nullptr;
            Bury(std::move(taken));
        } else {
            Bury(TakeRoot(*go));
        }
        return;
    }
    KillOne(object);
    auto* component = dynamic_cast<Component*>(&object);
    if (!component || !component->gameObject_)
        return;
    GameObject* owner = component->gameObject_;
    if (!owner->inWorld_ || owner->dying_)
        return;  // freed with its object
    auto& list = owner->components_;
    auto it =
        std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.get() == component; });
    if (it == list.end())
        return;
    std::unique_ptr<Component> taken = std::move(*it);
    list.erase(it);
    Bury(std::move(taken));
}

void ObjectAccess::ScheduleDestroy(Object& object) {
    object.destroyScheduled_ = true;
    W().pendingDestroy.emplace_back(&object);
}

bool ObjectAccess::HasPendingStarts() {
    // Inactive behaviours do not count, so a caller that loops until this is false does not spin
    // on ones RunStarts would put back.
    for (const auto& ref : W().pendingStart) {
        const Behaviour* behaviour = ref.get();
        if (behaviour && !behaviour->dying_ && !behaviour->started_ &&
            behaviour->gameObject().activeInHierarchy())
            return true;
    }
    return false;
}

void ObjectAccess::RunStarts() {
    // Taken out first, so anything awoken by a Start waits for the next call. With A active and B
    // inactive, if A's Start adds an active C, the queue ends as C, B.
    std::vector<Ref<Behaviour>> due = std::move(W().pendingStart);
    W().pendingStart.clear();
    for (auto& ref : due) {
        Behaviour* behaviour = ref.get();
        if (!behaviour || behaviour->dying_ || behaviour->started_)
            continue;
        if (!behaviour->gameObject().activeInHierarchy()) {
            W().pendingStart.push_back(ref);  // starts once its object is active again
            continue;
        }
        // Set before Start, so a Start that throws is logged once and not tried again.
        behaviour->started_ = true;
        ScriptScope script;
        try {
            behaviour->Start();
        } catch (...) {
            LogScriptError("Start", *behaviour);
        }
    }
}

void ObjectAccess::ApplyDestroys() {
    auto& pending = W().pendingDestroy;
    for (std::size_t i = 0; i < pending.size(); ++i) {  // OnDestroy may schedule more
        // A copy, and an index loop: when OnDestroy schedules more, the vector may reallocate, and
        // the new entries are handled in this same pass.
        Ref<Object> ref = pending[i];
        if (Object* object = ref.get())
            DestroyNow(*object);
    }
    pending.clear();
}

void ObjectAccess::FreeDead() {
    // Loops in case destructors add to the list again; the batch is moved out so that they do not
    // change the vector being cleared. Call it with no script code on the stack.
    while (!W().dead.empty()) {
        std::vector<std::unique_ptr<Object>> batch = std::move(W().dead);
        W().dead.clear();
        batch.clear();
    }
}

void ObjectAccess::DestroyAll() {
    for (auto& root : Snapshot(W().roots))
        if (GameObject* object = root.get())
            DestroyNow(*object);
    W().pendingStart.clear();
    W().pendingDestroy.clear();
    if (W().scriptDepth == 0)
        FreeDead();
}

}  // namespace detail

// World ------------------------------------------------------------------------------------

void World::UnloadSceneObjects() {
    for (auto& root : Snapshot(W().roots)) {
        GameObject* object = root.get();
        if (object && !object->dontDestroyOnLoad_)
            detail::ObjectAccess::DestroyNow(*object);
    }
}

std::vector<GameObject*> World::rootObjects() {
    std::vector<GameObject*> roots;
    for (auto& root : W().roots)
        if (root->IsAlive())
            roots.push_back(root.get());
    return roots;
}

std::size_t World::liveObjectCount() {
    // Drops as soon as Die runs, so parked objects awaiting FreeDead are not counted.
    return W().live.size();
}

Object* Object::FindLive(const std::function<bool(Object&)>& visit) {
    // Goes by ascending instance id, so the lowest matching id wins. The visitor must not destroy
    // the object it is given: Die would erase the map entry this loop stands on.
    for (auto& [id, object] : W().live)
        if (object->IsAlive() && !object->dying_ && visit(*object))
            return object;
    return nullptr;
}

}  // namespace engine
