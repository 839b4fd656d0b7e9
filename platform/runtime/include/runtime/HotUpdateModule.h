// The module author's header: declares a hot-update module's manifest with a few macros.
//
// One source file of the module names it; any file declares types. A type lists its fields
// with AOT_FIELDS at the end of its class body (it can reach private members there). Field
// type names follow from the C++ type (std::string -> "String", int -> "Int32", float ->
// "Single", bool -> "Boolean", ...) or are given with the _AS forms; static or instance
// follows from the member itself. A component type derives from engine::Behaviour; the
// engine creates it by its full name from scenes and prefabs, and sets its instance fields of
// those simple kinds from their values.
//
//   AOT_MODULE("Assembly-CSharp", "1.0.0.0");
//
//   class SceneController_Logo : public engine::Behaviour {
//   public:
//       std::string nextScene = "SceneLogin";
//   private:
//       float elapsed_ = 0;
//       static int s_created;
//       AOT_FIELDS(SceneController_Logo, AOT_FIELD(nextScene), AOT_PRIVATE_FIELD(elapsed_),
//                  AOT_PRIVATE_FIELD(s_created))
//   };
//   AOT_COMPONENT("", SceneController_Logo);
//   AOT_TYPE("Game.Data", Inventory);                      // a plain type, no factory
//   AOT_TYPE_DERIVED("Game", Shop, "Game.Data.Inventory"); // declares a base type
//
// The module's build (aot_add_hotupdate_module) exports only the entry point, so all of this
// stays the module's own, one copy per module.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/Error.h"
#include "engine/Behaviour.h"
#include "engine/TypeRegistry.h"
#include "runtime/ModuleDescription.h"
#include "runtime/ModuleManifest.h"

namespace runtime::authoring {

template <typename T>
struct FieldTypeName {
    static constexpr const char* value = nullptr;
};
#define AOT_DETAIL_NAME(T, N)                   \
    template <>                                 \
    struct FieldTypeName<T> {                   \
        static constexpr const char* value = N; \
    }
AOT_DETAIL_NAME(bool, "Boolean");
AOT_DETAIL_NAME(char, "Char");
AOT_DETAIL_NAME(std::int8_t, "SByte");
AOT_DETAIL_NAME(std::uint8_t, "Byte");
AOT_DETAIL_NAME(std::int16_t, "Int16");
AOT_DETAIL_NAME(std::uint16_t, "UInt16");
AOT_DETAIL_NAME(std::int32_t, "Int32");
AOT_DETAIL_NAME(std::uint32_t, "UInt32");
AOT_DETAIL_NAME(std::int64_t, "Int64");
AOT_DETAIL_NAME(std::uint64_t, "UInt64");
AOT_DETAIL_NAME(float, "Single");
AOT_DETAIL_NAME(double, "Double");
AOT_DETAIL_NAME(std::string, "String");
#undef AOT_DETAIL_NAME

// Sets `target` from a scene value of the matching kind; throws core::FormatError otherwise.
template <typename F>
void Assign(F& target, const engine::FieldValue& value, std::string_view field) {
    auto wrong = [&] {
        throw core::FormatError("field '" + std::string(field) + "' cannot take that value");
    };
    if constexpr (std::is_same_v<F, bool>) {
        if (auto* b = std::get_if<bool>(&value))
            return void(target = *b);
    } else if constexpr (std::is_integral_v<F>) {
        if (auto* i = std::get_if<std::int64_t>(&value)) {
            // std::in_range refuses plain char; its range is that of its signed or unsigned twin.
            using Range = std::conditional_t<
                std::is_same_v<F, char>,
                std::conditional_t<std::is_signed_v<char>, signed char, unsigned char>, F>;
            if (!std::in_range<Range>(*i))
                wrong();
            return void(target = static_cast<F>(*i));
        }
    } else if constexpr (std::is_floating_point_v<F>) {
        if (auto* d = std::get_if<double>(&value))
            return void(target = static_cast<F>(*d));
        if (auto* i = std::get_if<std::int64_t>(&value))
            return void(target = static_cast<F>(*i));
    } else if constexpr (std::is_same_v<F, std::string>) {
        if (auto* s = std::get_if<std::string>(&value))
            return void(target = *s);
    }
    wrong();
}

template <typename F>
constexpr bool kSettable = std::is_arithmetic_v<F> || std::is_same_v<F, std::string>;

template <typename T>
struct FieldSetter {
    std::string name;
    std::function<void(T&, const engine::FieldValue&)> set;
};

template <typename T>
std::vector<FieldSetter<T>>& Setters() {
    static std::vector<FieldSetter<T>> setters;
    return setters;
}

template <typename T>
class TypeBuilder {
  public:
    explicit TypeBuilder(TypeDescription& type) : type_(type) {}

    // An instance field; its type name follows from its C++ type.
    template <typename F>
    TypeBuilder& Field(const char* name, F T::*member, bool isPublic) {
        return Field(name, member, isPublic, NameOf<F>());
    }
    template <typename F>
    TypeBuilder& Field(const char* name, F T::*member, bool isPublic, const char* typeName) {
        type_.fields.push_back({name, typeName, false, isPublic});
        if constexpr (kSettable<F>) {
            std::string field = name;
            Setters<T>().push_back({name, [member, field](T& object, const engine::FieldValue& v) {
                                        Assign(object.*member, v, field);
                                    }});
        }
        return *this;
    }
    // A static field.
    template <typename F>
    TypeBuilder& Field(const char* name, F* member, bool isPublic) {
        return Field(name, member, isPublic, NameOf<F>());
    }
    template <typename F>
    TypeBuilder& Field(const char* name, F*, bool isPublic, const char* typeName) {
        type_.fields.push_back({name, typeName, true, isPublic});
        return *this;
    }

  private:
    template <typename F>
    static const char* NameOf() {
        static_assert(FieldTypeName<std::remove_cv_t<F>>::value != nullptr,
                      "no simple type name for this field's type: use AOT_FIELD_AS");
        return FieldTypeName<std::remove_cv_t<F>>::value;
    }
    TypeDescription& type_;
};

template <typename T>
std::unique_ptr<engine::Component> Create() {
    return std::make_unique<T>();
}

template <typename T>
void SetField(engine::Component& component, std::string_view field,
              const engine::FieldValue& value) {
    auto* object = dynamic_cast<T*>(&component);
    if (!object)
        throw core::FormatError("component is not of the type whose field is set");
    for (const auto& setter : Setters<T>())
        if (setter.name == field)
            return setter.set(*object, value);
    throw core::FormatError("type has no settable field '" + std::string(field) + "'");
}

// The module's manifest, built at start-up by the registrations and serialised on first use.
class ModuleBuilder {
  public:
    ModuleBuilder(const char* name, const char* version) {
        description_.name = name;
        description_.version = version;
    }

    template <typename T>
    void AddType(const char* nameSpace, const char* className, const char* baseType,
                 bool component) {
        std::string_view name(className);
        if (auto colon = name.rfind("::"); colon != std::string_view::npos)
            name.remove_prefix(colon + 2);
        TypeDescription type{nameSpace, std::string(name), baseType ? baseType : "", {}, {}};
        if constexpr (requires(TypeBuilder<T> & b) { T::AotDescribe(b); }) {
            TypeBuilder<T> builder(type);
            T::AotDescribe(builder);
        }
        if (component) {
            static_assert(!std::is_abstract_v<T>, "a component type must be constructible");
            if constexpr (std::is_base_of_v<engine::Behaviour, T>) {
                type.hook = static_cast<std::uint32_t>(hooks_.size());
                hooks_.push_back({&Create<T>, &SetField<T>});
            }
        }
        description_.types.push_back(std::move(type));
    }

    const ModuleManifest* Manifest() {
        if (bytes_.empty()) {
            bytes_ = description_.Serialize();
            manifest_ = {kManifestAbiVersion, bytes_.data(), bytes_.size(), hooks_.data(),
                         hooks_.size()};
        }
        return &manifest_;
    }

  private:
    ModuleDescription description_;
    std::vector<TypeHooks> hooks_;
    std::vector<std::uint8_t> bytes_;
    ModuleManifest manifest_{};
};

// Defined by AOT_MODULE, once per module.
__attribute__((visibility("hidden"))) ModuleBuilder& ThisModule();

template <typename T>
struct Registration {
    Registration(const char* nameSpace, const char* className, const char* baseType,
                 bool component) {
        ThisModule().AddType<T>(nameSpace, className, baseType, component);
    }
};

}  // namespace runtime::authoring

#define AOT_DETAIL_CAT2(a, b) a##b
#define AOT_DETAIL_CAT(a, b) AOT_DETAIL_CAT2(a, b)

#define AOT_MODULE(name, version)                                                      \
    ::runtime::authoring::ModuleBuilder& ::runtime::authoring::ThisModule() {          \
        static ::runtime::authoring::ModuleBuilder builder(name, version);             \
        return builder;                                                                \
    }                                                                                  \
    extern "C" __attribute__((visibility("default"))) const ::runtime::ModuleManifest* \
    aot_module_manifest() {                                                            \
        return ::runtime::authoring::ThisModule().Manifest();                          \
    }                                                                                  \
    static_assert(true)

#define AOT_FIELDS(Self, ...)                                                    \
  public:                                                                        \
    static void AotDescribe(::runtime::authoring::TypeBuilder<Self>& aot_type) { \
        using aot_self = Self;                                                   \
        __VA_ARGS__;                                                             \
    }

#define AOT_FIELD(name) aot_type.Field(#name, &aot_self::name, true)
#define AOT_PRIVATE_FIELD(name) aot_type.Field(#name, &aot_self::name, false)
#define AOT_FIELD_AS(name, typeName) aot_type.Field(#name, &aot_self::name, true, typeName)
#define AOT_PRIVATE_FIELD_AS(name, typeName) aot_type.Field(#name, &aot_self::name, false, typeName)

#define AOT_DETAIL_REGISTER(nameSpace, Class, base, component)                               \
    static const ::runtime::authoring::Registration<Class> AOT_DETAIL_CAT(aot_registration_, \
                                                                          __LINE__) {        \
        nameSpace, #Class, base, component                                                   \
    }

#define AOT_COMPONENT(nameSpace, Class)                               \
    static_assert(std::is_base_of_v<::engine::Behaviour, Class>,      \
                  "a component type derives from engine::Behaviour"); \
    AOT_DETAIL_REGISTER(nameSpace, Class, nullptr, true)
#define AOT_TYPE(nameSpace, Class) AOT_DETAIL_REGISTER(nameSpace, Class, nullptr, false)
#define AOT_TYPE_DERIVED(nameSpace, Class, baseFullName) \
    AOT_DETAIL_REGISTER(nameSpace, Class, baseFullName, false)
