// runtime::ModuleManifest: what a hot-update module's one C entry point hands to the runtime.
//
// A module exports `extern "C" const runtime::ModuleManifest* aot_module_manifest()`
// (HotUpdateModule.h's AOT_MODULE writes it). The manifest points at the module's serialised
// description (ModuleDescription) and at one hook pair per component type, both owned by the
// module and alive while it is loaded. Module and runtime are built by the same compiler
// against the same headers, so the hooks may use C++ types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/TypeRegistry.h"

namespace runtime {

inline constexpr char kManifestEntryPoint[] = "aot_module_manifest";
inline constexpr std::uint32_t kManifestAbiVersion = 1;

struct TypeHooks {
    // A new, unattached component of the type.
    std::unique_ptr<engine::Component> (*create)();
    // Sets one field from a scene or prefab value; throws core::FormatError.
    void (*setField)(engine::Component& component, std::string_view field,
                     const engine::FieldValue& value);
};

struct ModuleManifest {
    std::uint32_t abiVersion;
    const std::uint8_t* description;
    std::size_t descriptionSize;
    const TypeHooks* hooks;
    std::size_t hookCount;
};

using ManifestEntryPoint = const ModuleManifest* (*)();

}  // namespace runtime
