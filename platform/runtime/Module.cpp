#include "runtime/Module.h"

#include <map>

#include "runtime/RuntimeError.h"

namespace runtime {

Module::Module(std::string name, std::string location)
    : name_(std::move(name)),
      version_("1.0.0.0"),
      location_(std::move(location)),
      precompiled_(true) {}

Module::Module(ModuleDescription description, std::string version, const TypeHooks* hooks,
               std::unique_ptr<NativeLibrary> library, Digest imageDigest)
    : name_(std::move(description.name)),
      version_(std::move(version)),
      precompiled_(false),
      library_(std::move(library)),
      imageDigest_(imageDigest) {
    for (auto& t : description.types) {
        std::vector<FieldInfo> fields;
        for (auto& f : t.fields)
            fields.push_back({std::move(f.name), std::move(f.typeName), f.isStatic, f.isPublic});
        const TypeHooks* typeHooks = t.hook ? &hooks[*t.hook] : nullptr;
        types_.push_back(std::make_unique<Type>(*this, std::move(t.nameSpace), std::move(t.name),
                                                std::move(t.baseType), std::move(fields),
                                                typeHooks));
    }
    CheckDeclarations();
}

Module::~Module() {
    // Components the engine still holds run this module's code.
    if (library_)
        library_->Keep();
}

void Module::CheckDeclarations() {
    std::map<std::string_view, const Type*> byName;
    for (auto& type : types_) {
        if (type->Name().empty()) {
            type->MarkBroken("a type without a name");
            continue;
        }
        if (!byName.emplace(type->FullName(), type.get()).second)
            type->MarkBroken("type '" + type->FullName() + "' is declared twice");
    }
    for (auto& type : types_) {
        if (type->broken())
            continue;
        const auto& base = type->BaseTypeName();
        if (!base.empty() && byName.find(base) == byName.end())
            type->MarkBroken("its base type '" + base + "' is not declared in module '" + name_ +
                             "'");
        for (const auto& f : type->GetFields())
            if (f.name.empty() || f.typeName.empty())
                type->MarkBroken("a field without a name or a type name");
    }
}

const Type* Module::GetType(std::string_view fullName) const {
    for (const auto& type : types_) {
        if (type->FullName() != fullName)
            continue;
        if (type->broken())
            throw TypeLoadError("could not load type '" + type->FullName() + "' from module '" +
                                name_ + "': " + *type->broken());
        return type.get();
    }
    return nullptr;
}

std::vector<const Type*> Module::GetTypesUnchecked() const {
    std::vector<const Type*> out;
    for (const auto& type : types_)
        out.push_back(type.get());
    return out;
}

std::vector<const Type*> Module::GetTypes() const {
    std::vector<const Type*> out;
    for (const auto& type : types_) {
        if (type->broken())
            throw TypeLoadError("could not load the types of module '" + name_ + "': type '" +
                                type->FullName() + "': " + *type->broken());
        out.push_back(type.get());
    }
    return out;
}

}  // namespace runtime
