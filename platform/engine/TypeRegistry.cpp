/*
 * Keeps one process-wide table of component types, keyed by full name.
 */
#include "engine/TypeRegistry.h"

namespace engine {

TypeRegistry& TypeRegistry::Instance() {
    static TypeRegistry registry;
    return registry;
}

void TypeRegistry::Register(ComponentType type) {
    // Copied first, because type is moved from in the next statement. Registering a name again
    // replaces its type.
    std::string name = type.fullName;
    types_.insert_or_assign(std::move(name), std::move(type));
}

void TypeRegistry::Unregister(std::string_view fullName) {
    if (auto it = types_.find(fullName); it != types_.end())
        types_.erase(it);
}

// The pointer refers to the registry's own element, so do not use it after Unregister removes that
// name.
const ComponentType* TypeRegistry::Find(std::string_view fullName) const {
    auto it = types_.find(fullName);
    return it == types_.end() ? nullptr : &it->second;
}

std::vector<std::string> TypeRegistry::Names() const {
    std::vector<std::string> names;
    for (const auto& [name, type] : types_)
        names.push_back(name);
    return names;
}

}  // namespace engine
