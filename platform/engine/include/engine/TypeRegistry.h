// engine::TypeRegistry: the component types that scenes and prefabs can create, by type name.
//
// The engine's own component types and the types of loaded hot-update modules register here;
// the scene and prefab loaders look names up here. A scene file names a component by its full
// type name ("SceneController_Logo", "Game.UI.LoginPanel") and gives field values, which are
// applied with `setField` before the component is added to its object (so before its Awake).
// Main thread only.
//
//   engine::TypeRegistry::Instance().Register({"Spinner", [] { return std::make_unique<Spinner>();
//   },
//                                             &Spinner::SetField});
//   if (auto* type = engine::TypeRegistry::Instance().Find("Spinner")) auto c = type->create();
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine {

class Component;

// A field value as a scene or prefab file gives it.
using FieldValue = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

struct ComponentType {
    std::string fullName;
    // A new, unattached instance.
    std::function<std::unique_ptr<Component>()> create;
    // Sets one field; throws core::FormatError for an unknown field or a value of the wrong
    // kind. Empty when the type has no settable fields.
    std::function<void(Component&, std::string_view field, const FieldValue& value)> setField;
};

class TypeRegistry {
  public:
    static TypeRegistry& Instance();

    // Adds or replaces the type of that full name.
    void Register(ComponentType type);
    void Unregister(std::string_view fullName);
    // nullptr when no one registered the name.
    const ComponentType* Find(std::string_view fullName) const;
    // Every registered full name, sorted.
    std::vector<std::string> Names() const;

    // Implementation.
  private:
    std::map<std::string, ComponentType, std::less<>> types_;
};

}  // namespace engine
