// engine::Object: the base of everything the engine can destroy: a name, an id, a life.
//
// An object is alive from construction until it dies: by Destroy (applied at the end of the
// current frame), by DestroyImmediate, by its owner's teardown, or by its C++ destructor.
// Who frees the memory depends on the owner: the engine's world frees GameObjects it holds
// (and their components); any other object (an asset, say) is only marked dead by Destroy
// and stays allocated until its owner frees it. Handles (`Ref<T>`) outlive the object and
// report it dead; raw pointers do not.
//
// Main thread only, except `name()`, `instanceId()` and `IsAlive()` reads of an object the
// caller knows to be allocated.
//
//   engine::Ref<Spinner> spinner = go->AddComponent<Spinner>();
//   engine::Object::Destroy(go);      // spinner stays alive until the frame ends
//   engine::Engine::Tick();
//   if (!spinner) ...                 // dead now
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/Error.h"

namespace engine {

class GameObject;
class Object;

namespace detail {
// The part of an object that outlives it, shared with its handles.
struct Life {
    std::atomic<bool> alive{true};
    // Main thread: the Held handles on the object, and whether its bundle let go of it
    // (then the last Held frees it).
    int holds = 0;
    bool orphaned = false;
};
// Frees an orphaned asset whose last Held went away.
void ReleaseOrphan(Object* object);
struct ObjectAccess;  // the world's bookkeeping, private to the engine
}  // namespace detail

class Object {
  public:
    explicit Object(std::string name = {});
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    // Unique within the process, increasing in creation order.
    std::int64_t instanceId() const { return instanceId_; }
    bool IsAlive() const { return life_->alive.load(std::memory_order_acquire); }
    // How many Held handles keep the object; main thread.
    int holdCount() const { return life_->holds; }

    // Kills `object` at the end of the current frame (in the Tick's destroy phase; before the
    // first Tick, in the first one). A GameObject takes its components with it; a behaviour's
    // tasks are abandoned. Null, dead or already scheduled objects are ignored.
    static void Destroy(Object* object);
    // Kills `object` now. Its memory is freed at once when no script code (Awake, Start, a
    // task step, a completion callback) is running, else at the end of the frame, so the
    // running code never stands on freed memory.
    static void DestroyImmediate(Object* object);
    // Keeps the GameObject of `object` (itself, or a component's object) alive across
    // scene changes (World::UnloadSceneObjects).
    static void DontDestroyOnLoad(Object* object);

    // The first live object of type T in the world, in creation order: GameObjects and their
    // components, those that survive scene changes included. nullptr when there is none.
    template <class T>
    static T* FindObjectOfType();

    // Implementation.
  protected:
    // Called once when the object dies, before its memory is freed; the object still reads
    // as alive here. For a behaviour, its tasks have already been abandoned.
    virtual void OnDestroy() {}

  private:
    friend class GameObject;
    friend class World;
    template <class T>
    friend class Ref;
    friend struct detail::ObjectAccess;

    // Visits live world objects in creation order until `visit` returns true.
    static Object* FindLive(const std::function<bool(Object&)>& visit);

    std::string name_;
    std::int64_t instanceId_;
    std::shared_ptr<detail::Life> life_;
    bool dying_ = false;
    bool destroyScheduled_ = false;
};

// A weak handle to an object: reports dead once the object died, never dangles.
// Copyable; cheap. Reading it is main-thread only, like the object itself.
template <class T>
class Ref {
  public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T* object)
        : object_(object), life_(object ? static_cast<const Object*>(object)->life_ : nullptr) {}
    template <class U>
    requires std::convertible_to<U*, T*> Ref(const Ref<U>& other)
        : object_(other.object_), life_(other.life_) {}

    // nullptr once the object is dead.
    T* get() const {
        return life_ && life_->alive.load(std::memory_order_acquire) ? object_ : nullptr;
    }
    bool alive() const { return get() != nullptr; }
    explicit operator bool() const { return alive(); }
    // Throws core::NullReferenceError for a dead or empty handle.
    T* operator->() const { return checked(); }
    T& operator*() const { return *checked(); }
    // Compares the objects referred to, dead or alive.
    friend bool operator==(const Ref& a, const Ref& b) { return a.object_ == b.object_; }

    // Implementation.
  private:
    template <class U>
    friend class Ref;
    template <class U>
    friend class Held;
    T* checked() const {
        if (T* p = get())
            return p;
        throw core::NullReferenceError("the object of this handle has been destroyed");
    }
    T* object_ = nullptr;
    std::shared_ptr<detail::Life> life_;
};

// A strong handle: what the engine's and the registry's asset loads give game code. An asset
// of a bundle closed with Unload(false) lives on while a Held refers to it or an object
// instantiated from it is alive, and is freed with the last of them; an asset nothing holds
// is freed by the close, and its Refs report it dead. Unload(true) destroys held assets too:
// their Helds then read dead. A Held of a dead object holds nothing. It converts to a Ref,
// which looks without keeping. Main thread only.
//
//   engine::Held<engine::TextAsset> config = bundle->LoadAsset<engine::TextAsset>("Config");
//   engine::Ref<engine::TextAsset> peek = config;   // weak: does not keep it
//   bundle->Unload(false);
//   use(config->text());                            // still valid
template <class T>
class Held {
  public:
    Held() = default;
    Held(std::nullptr_t) {}
    Held(T* object) : ref_(object) { Acquire(); }
    template <class U>
    requires std::convertible_to<U*, T*> Held(const Ref<U>& ref) : ref_(ref) { Acquire(); }
    Held(const Held& other) : ref_(other.ref_) { Acquire(); }
    template <class U>
    requires std::convertible_to<U*, T*> Held(const Held<U>& other) : ref_(other.ref_) {
        Acquire();
    }
    Held(Held&& other) noexcept : ref_(std::move(other.ref_)) { other.ref_ = {}; }
    Held& operator=(Held other) noexcept {
        std::swap(ref_, other.ref_);
        return *this;
    }
    ~Held() { Drop(); }

    T* get() const { return ref_.get(); }
    const Ref<T>& ref() const { return ref_; }
    template <class U>
    requires std::convertible_to<T*, U*>
    operator Ref<U>() const { return Ref<U>(ref_); }
    bool alive() const { return ref_.alive(); }
    explicit operator bool() const { return ref_.alive(); }
    T* operator->() const { return ref_.operator->(); }
    T& operator*() const { return *ref_; }
    friend bool operator==(const Held& a, const Held& b) { return a.ref_ == b.ref_; }

    // Implementation.
  private:
    template <class U>
    friend class Held;
    void Acquire() {
        if (ref_.get())
            ++ref_.life_->holds;
        else
            ref_ = {};
    }
    void Drop() {
        detail::Life* life = ref_.life_.get();
        if (!life)
            return;
        // Dead or alive: a kept asset that game code destroyed is still memory to free.
        if (--life->holds == 0 && life->orphaned)
            detail::ReleaseOrphan(ref_.object_);
        ref_ = {};
    }
    Ref<T> ref_;
};

template <class T>
T* Object::FindObjectOfType() {
    T* found = nullptr;
    FindLive([&](Object& o) {
        found = dynamic_cast<T*>(&o);
        return found != nullptr;
    });
    return found;
}

}  // namespace engine
