// engine::Component: a part of a GameObject. The GameObject owns it; it dies with it.
//
// A component is created unattached (by `new`-free construction: make_unique, or the
// TypeRegistry's factory), may have fields set, and is then handed to
// GameObject::AddComponent, which attaches it and, for a GameObject in the world, runs its
// Awake. Attaching gives it its GameObject's name. Main thread only.
#pragma once

#include "engine/Object.h"

namespace engine {

class Component : public Object {
  public:
    Component() = default;
    ~Component() override;

    // The object this component is attached to. Throws core::NullReferenceError before it is
    // attached.
    GameObject& gameObject() const;
    bool attached() const { return gameObject_ != nullptr; }

    // A new, unattached copy with this component's settings, for GameObject::Instantiate of
    // an object without a clone source. nullptr (the default): cannot be copied.
    virtual std::unique_ptr<Component> Clone() const { return nullptr; }

    // Implementation.
  protected:
    // Runs once, inside AddComponent (or when a detached GameObject's copy enters the world,
    // or when an inactive object becomes active).
    virtual void Awake() {}

  private:
    friend class GameObject;
    friend class World;
    friend struct detail::ObjectAccess;
    GameObject* gameObject_ = nullptr;
    bool awoken_ = false;
};

}  // namespace engine
