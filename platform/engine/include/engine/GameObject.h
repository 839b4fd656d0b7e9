// engine::GameObject: a named object that owns its components and its child objects.
//
// A GameObject is either in the world (created by Create or Instantiate; the world owns it,
// Destroy ends it) or detached: a template such as a prefab asset, owned by whoever created it
// through CreateDetached, inert (no Awake, no Start, no tasks) until a copy of it enters the
// world. A child belongs to its parent and lives in the same place (world or detached) as it.
//
// Awake runs inside AddComponent for an object that is in the world and active in its
// hierarchy; for an inactive one it runs when the object becomes active. Start runs in the
// first Tick after that, before the behaviour's tasks get their frame. Main thread only.
//
//   engine::GameObject* boot = engine::GameObject::Create("Boot");
//   auto* loader = boot->AddComponent<HotUpdateLoader>();   // its Awake has run
//   engine::Object::DontDestroyOnLoad(boot);
//
//   auto prefab = engine::GameObject::CreateDetached("Panel");  // a template
//   prefab->AddComponent(registry.Find("Game.UI.Spinner")->create());
//   engine::GameObject* panel = engine::GameObject::Instantiate(*prefab);
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Object.h"

namespace engine {

class GameObject : public Object {
  public:
    // A new, active, root object in the world. The world owns it; the pointer stays valid
    // until the object's memory is freed after it died (keep a Ref<GameObject> to know).
    static GameObject* Create(std::string name);
    // A new object outside the world: a template for Instantiate.
    static std::unique_ptr<GameObject> CreateDetached(std::string name);
    // A copy of `original` (detached or in the world, with its children) as a new root in
    // the world. With a clone source set on `original`, the source builds the copy; otherwise
    // names, active flags and children are copied, and each component through its Clone()
    // (a component that cannot be cloned is left out, with a warning in the engine log).
    // Awake then runs for the copy's components, parents before children.
    static GameObject* Instantiate(const GameObject& original);

    ~GameObject() override;

    // Constructs T, attaches it and (in the world, active) runs its Awake before returning.
    // An exception from Awake is logged on the error channel; the component stays attached.
    template <class T>
    requires std::derived_from<T, Component> T* AddComponent() {
        return static_cast<T*>(AddComponent(std::make_unique<T>()));
    }
    // Attaches an unattached component (from TypeRegistry, say), as AddComponent<T>().
    // Throws core::NullReferenceError for null or a dead object; core::Error for a component
    // that is already attached.
    Component* AddComponent(std::unique_ptr<Component> component);

    // The first live component of type T, in the order they were added; nullptr when none.
    template <class T>
    T* GetComponent() const {
        for (Component* c : components())
            if (auto* t = dynamic_cast<T*>(c))
                return t;
        return nullptr;
    }
    // The live components, in the order they were added.
    std::vector<Component*> components() const;

    // The parent; nullptr for a root.
    GameObject* parent() const { return parent_; }
    // The live children, in the order they were attached.
    std::vector<GameObject*> children() const;
    // Moves this object under `parent` (nullptr: makes it a root). Both must be in the same
    // place (world or detached) and `parent` must not be this object or one of its
    // descendants; throws core::Error otherwise. A detached root that is owned by a
    // unique_ptr cannot be reparented: use AddChild, which takes the ownership.
    void SetParent(GameObject* parent);
    // Attaches a detached root as the last child of this object and returns it. For a
    // parent in the world, the child enters the world (its components' Awake runs).
    GameObject* AddChild(std::unique_ptr<GameObject> child);

    // The object's own active flag, and whether it and all its ancestors are active.
    bool activeSelf() const { return active_; }
    bool activeInHierarchy() const;
    // Deactivating abandons the tasks of every behaviour below; activating runs pending
    // Awakes and lets pending Starts run in the next Tick.
    void SetActive(bool active);

    bool inWorld() const { return inWorld_; }
    // True once DontDestroyOnLoad applied to this object's root.
    bool dontDestroyOnLoad() const;

    // How Instantiate copies this object: the prefab loader sets one that builds a fresh
    // detached tree from the prefab's description.
    using CloneSource = std::function<std::unique_ptr<GameObject>()>;
    void SetCloneSource(CloneSource source) { cloneSource_ = std::move(source); }

    // Implementation.
  protected:
    explicit GameObject(std::string name);

  private:
    friend class Object;
    friend class World;
    friend struct detail::ObjectAccess;

    std::vector<std::unique_ptr<Component>> components_;
    std::vector<std::unique_ptr<GameObject>> children_;
    GameObject* parent_ = nullptr;
    bool active_ = true;
    bool inWorld_ = false;
    bool dontDestroyOnLoad_ = false;
    CloneSource cloneSource_;
    Held<Object> instantiatedFrom_;  // keeps a prefab of an unloaded bundle alive
};

}  // namespace engine
