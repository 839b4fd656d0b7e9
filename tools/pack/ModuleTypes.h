// pack::ModuleTypes: the component types a package's code declares, found without running the
// package's module: the module's description as the build stored it in the image (section
// runtime::ModuleDescription::kSection, written by `aot-pack describe`), and the types that the
// layer libraries register, from the installed boot layer beside this program.
//
//   auto types = pack::ModuleTypes::Stored(payload);          // nothing: no stored description
//   auto precompiled = pack::ModuleTypes::Precompiled();       // nothing: no boot layer found
//
// Main thread: Precompiled() loads the boot layer's library once and reads the engine's type
// registry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/ModuleDescription.h"

namespace pack {

class ModuleTypes {
  public:
    // The description stored in an unsigned image (the payload of a signed one). Throws
    // runtime::BadImageError for an image that is not a module or a description that does not
    // parse.
    static std::optional<runtime::ModuleDescription> Stored(std::span<const std::uint8_t> payload);
    // The full names ("Namespace.Name") of the description's component types, sorted.
    static std::vector<std::string> Components(const runtime::ModuleDescription& description);
    // The full names the layer libraries register for scenes to name, sorted.
    static std::optional<std::vector<std::string>> Precompiled();
};

}  // namespace pack
