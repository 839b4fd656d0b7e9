// engine::Prefab: game objects made from an ObjectDescription (a prefab or scene file).
//
// Components are created through TypeRegistry by type name and get their field values before
// they are attached (so before Awake). A type no one registered gives the warning
// "The referenced script (<type>) on this GameObject '<object>' is missing!" and the object is
// made without it; a field the type refuses gives a warning naming object, type and field.
// Main thread only.
//
//   auto prefab = engine::Prefab::CreateTemplate(description, "Prefabs/Panel.prefab");
//   engine::GameObject* panel = engine::GameObject::Instantiate(*prefab);
#pragma once

#include <memory>
#include <string_view>

#include "engine/ObjectDescription.h"

namespace engine {

class GameObject;

class Prefab {
  public:
    // A detached object tree for `description`; instantiating it builds a fresh tree from
    // the description each time.
    static std::unique_ptr<GameObject> CreateTemplate(ObjectDescription description);
    // The tree, detached, inert.
    static std::unique_ptr<GameObject> Build(const ObjectDescription& description);
    // The tree as a new root in the world, named as described; Awake runs parents first.
    static GameObject* InstantiateInWorld(const ObjectDescription& description);

    // Implementation.
  private:
    Prefab() = delete;
};

}  // namespace engine
