#include "ModuleTypes.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "engine/TypeRegistry.h"
#include "runtime/ElfImage.h"

namespace pack {

std::optional<runtime::ModuleDescription> ModuleTypes::Stored(
    std::span<const std::uint8_t> payload) {
    auto elf = runtime::ElfImage::Parse(payload);
    auto section = elf.Section(runtime::ModuleDescription::kSection);
    if (!section || section->empty())  // an empty one: the build found no description
        return std::nullopt;
    // The hooks live in the loaded code; any index the description gives is taken as one.
    return runtime::ModuleDescription::Parse(*section, std::numeric_limits<std::uint32_t>::max());
}

std::vector<std::string> ModuleTypes::Components(const runtime::ModuleDescription& description) {
    std::vector<std::string> names;
    for (const auto& type : description.types)
        if (type.hook)
            names.push_back(type.nameSpace.empty() ? type.name : type.nameSpace + "." + type.name);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::vector<std::string>> ModuleTypes::Precompiled() {
    static void* layer = []() -> void* {
        std::error_code error;
        auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error)
            return nullptr;
        // Installed or built, the tools sit in bin/ and the layer libraries in lib/.
        const auto library = self.parent_path().parent_path() / "lib" / "libaot_boot.so";
        return dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    }();
    if (!layer)
        return std::nullopt;
    return engine::TypeRegistry::Instance().Names();
}

}  // namespace pack
