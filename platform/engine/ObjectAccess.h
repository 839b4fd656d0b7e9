// engine::detail::ObjectAccess: the world's bookkeeping behind objects (private to the engine).
//
// Holds the live-object index, the pending Start calls, the deferred destroys and the dead
// objects waiting to be freed, and the count of script calls on the stack that decides
// whether dead memory may be freed at once. Main thread only.
#pragma once

#include <memory>

#include "engine/GameObject.h"

namespace engine {

class Behaviour;

namespace detail {

struct ObjectAccess {
    // Counts script code on the stack (Awake, Start, OnDestroy, a task step, a callback)
    // for its scope.
    class ScriptScope {
      public:
        ScriptScope();
        ~ScriptScope();
        ScriptScope(const ScriptScope&) = delete;
        ScriptScope& operator=(const ScriptScope&) = delete;
    };

    // The bundle that owned `object` let go of it: its last Held frees it.
    static void MarkOrphaned(Object& object) { object.life_->orphaned = true; }
    // Makes `root` the last root of the world; a detached tree enters the world.
    static GameObject* AddRoot(std::unique_ptr<GameObject> root);
    // Takes a root out of the world's list of roots (it stays in the world).
    static std::unique_ptr<GameObject> TakeRoot(GameObject& root);
    // Marks a tree as in the world and registers it, then runs its pending Awakes.
    static void EnterWorld(GameObject& object);
    static void RegisterLive(Object& object);
    // Runs the pending Awakes of a tree that is active in its hierarchy, parents first.
    static void AwakenTree(GameObject& object);
    static void Awaken(Component& component);
    // Abandons the tasks of every behaviour in a tree.
    static void StopTreeTasks(GameObject& object);

    // Kills `object` now and frees it (or queues its memory until no script code runs).
    static void DestroyNow(Object& object);
    static void ScheduleDestroy(Object& object);

    // Frame phases.
    static void RunStarts();
    // A behaviour whose Start will run at the next frame.
    static bool HasPendingStarts();
    static void ApplyDestroys();
    static void FreeDead();
    // Kills and frees every world object (Engine::Reset), DontDestroyOnLoad ones too.
    static void DestroyAll();

    static bool IsBehaviour(const Object& object);
    // Abandons its tasks, runs OnDestroy, marks it dead and drops it from the index.
    static void Die(Object& object);
    static void KillOne(Object& object);
    // Kills the components, then the children, then the object itself.
    static void KillTree(GameObject& object);
    static void MarkInWorld(GameObject& object);
    // True from the start of its death (OnDestroy running) on.
    static bool Dying(const Object& object) { return object.dying_ || !object.IsAlive(); }
    static bool running();
};

}  // namespace detail

}  // namespace engine
