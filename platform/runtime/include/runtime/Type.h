// runtime::Type: one type a module declares: its names, its fields, and for a component type
// a way to create an instance.
//
// Owned by its Module and alive as long as the module (loaded modules stay for the life of
// the process). Read-only after load; thread-safe.
//
//   if (auto* type = module.GetType("SceneController_Logo"))
//       for (const auto& f : type->GetFields()) if (!f.isStatic) use(f.typeName, f.name);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/ModuleManifest.h"

namespace engine {
class Component;
}

namespace runtime {

class Module;

struct FieldInfo {
    std::string name;
    std::string typeName;  // simple name: "String", "Int32", "GameObject"
    bool isStatic = false;
    bool isPublic = false;
};

class Type {
  public:
    const std::string& Name() const { return name_; }
    const std::string& Namespace() const { return namespace_; }
    // "Namespace.Name", or "Name" in no namespace.
    const std::string& FullName() const { return fullName_; }
    // Full name of the base type declared in the module; "" for none.
    const std::string& BaseTypeName() const { return baseType_; }
    const Module& GetModule() const { return *module_; }

    // Every field, static and instance, public and not, in declaration order.
    const std::vector<FieldInfo>& GetFields() const { return fields_; }
    // A component type (deriving from engine::Behaviour) can be created and placed in scenes.
    bool IsComponent() const { return hooks_ != nullptr; }
    // A new, unattached instance. Throws TypeLoadError for a type that is not a component.
    std::unique_ptr<engine::Component> CreateInstance() const;

    // Implementation.
    Type(const Module& module, std::string nameSpace, std::string name, std::string baseType,
         std::vector<FieldInfo> fields, const TypeHooks* hooks);
    // Why the declaration is unusable; set by the module once all its types are known.
    const std::optional<std::string>& broken() const { return broken_; }
    void MarkBroken(std::string why) { broken_ = std::move(why); }
    const TypeHooks* hooks() const { return hooks_; }

  private:
    const Module* module_;
    std::string namespace_, name_, fullName_, baseType_;
    std::vector<FieldInfo> fields_;
    const TypeHooks* hooks_;
    std::optional<std::string> broken_;
};

}  // namespace runtime
