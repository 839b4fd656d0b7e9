/*
 * Turns an object description into a tree of game objects by recursion over its children. Build
 * makes a detached object, has AddComponents fill it through the type registry, then attaches the
 * children. CreateTemplate and InstantiateInWorld both hand Build to an object as its clone
 * source, so instantiating it runs Build on the description.
 */
#include "engine/Prefab.h"

#include "engine/EngineLog.h"
#include "engine/GameObject.h"
#include "engine/TypeRegistry.h"

namespace engine {
namespace {

void AddComponents(GameObject& object, const ObjectDescription& description) {
    for (const auto& component : description.components) {
        const ComponentType* type = TypeRegistry::Instance().Find(component.type);
        if (!type || !type->create) {
            EngineLog::Warning("The referenced script (" + component.type +
                                   ") on this GameObject '" + description.name + "' is missing!",
                               &object);
            continue;
        }
        std::unique_ptr<Component> instance;
        try {
            instance = type->create();
        } catch (const std::exception& e) {
            EngineLog::Warning("Cannot create " + component.type + " on GameObject '" +
                                   description.name + "': " + e.what(),
                               &object);
        }
        if (!instance)
            continue;
        for (const auto& [field, value] : component.fields) {
            try {
                // Thrown to reach the handler below, which works per field: a type with no setter
                // and three described fields gives three warnings, and the component is still
                // attached.
                if (!type->setField)
                    throw core::FormatError("the type has no settable fields");
                type->setField(*instance, field, value);
            } catch (const std::exception& e) {
                EngineLog::Warning("Cannot set field '" + field + "' of " + component.type +
                                       " on GameObject '" + description.name + "': " + e.what(),
                                   &object);
            }
        }
        object.AddComponent(std::move(instance));
    }
}

}  // namespace

std::unique_ptr<GameObject> Prefab::Build(const ObjectDescription& description) {
    auto object = GameObject::CreateDetached(description.name);
    AddComponents(*object, description);
    for (const auto& child : description.children)
        object->AddChild(Build(child));
    // Comes last, once components and children are in place. Each child has already applied its
    // own flag in its own Build call.
    if (!description.active)
        object->SetActive(false);
    return object;
}

std::unique_ptr<GameObject> Prefab::CreateTemplate(ObjectDescription description) {
    // The clone source shares ownership of the description, so later clones can still read it
    // after this call returns.
    auto shared = std::make_shared<const ObjectDescription>(std::move(description));
    auto prefab = Build(*shared);
    prefab->SetCloneSource([shared] { return Build(*shared); });
    return prefab;
}

GameObject* Prefab::InstantiateInWorld(const ObjectDescription& description) {
    // Built detached first, so every component has its fields before any Awake runs.
    auto holder = GameObject::CreateDetached(description.name);
    // Captured by reference, since the holder lives only until this function returns. The holder
    // itself gets no components.
    holder->SetCloneSource([&description] { return Build(description); });
    return GameObject::Instantiate(*holder);
}

}  // namespace engine
