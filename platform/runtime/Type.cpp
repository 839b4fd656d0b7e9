/*
 * Builds the description of one declared type and creates component instances through the factory
 * in its hooks, turning each reason for failure into a TypeLoadError.
 */
#include "runtime/Type.h"

#include "engine/Component.h"
#include "runtime/RuntimeError.h"

namespace runtime {

// fullName_ reads the members namespace_ and name_, not the moved-from parameters, so those two
// must stay declared before it.
Type::Type(const Module& module, std::string nameSpace, std::string name, std::string baseType,
           std::vector<FieldInfo> fields, const TypeHooks* hooks)
    : module_(&module),
      namespace_(std::move(nameSpace)),
      name_(std::move(name)),
      fullName_(namespace_.empty() ? name_ : namespace_ + "." + name_),
      baseType_(std::move(baseType)),
      fields_(std::move(fields)),
      hooks_(hooks) {}

std::unique_ptr<engine::Component> Type::CreateInstance() const {
    // Checked first, so a broken type reports its own reason even when it has a usable factory.
    if (broken_)
        throw TypeLoadError("cannot load type '" + fullName_ + "': " + *broken_);
    // Hooks without a create function are refused too, although IsComponent returns true for them.
    if (!hooks_ || !hooks_->create)
        throw TypeLoadError("type '" + fullName_ + "' is not a component type");
    auto instance = hooks_->create();
    if (!instance)
        throw TypeLoadError("the factory of '" + fullName_ + "' returned nothing");
    return instance;
}

}  // namespace runtime
