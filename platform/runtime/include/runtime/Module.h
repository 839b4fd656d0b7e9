// runtime::Module: one code module of the process: a precompiled library of the platform or
// the boot layer, or a hot-update module loaded from bytes.
//
// Owned by the Runtime; a module, once listed, stays for the life of the process (its code may
// be running), so references to it and to its types never dangle. Read-only after load, except
// the metadata flag the Runtime sets; thread-safe for reading.
//
//   const runtime::Module& m = runtime::Runtime::Instance().LoadModule(image, symbols);
//   log(m.FullName());                          // "Assembly-CSharp, Version=1.0.0.0"
//   if (auto* t = m.GetType("SceneController_Logo")) ...
//   for (auto* t : m.GetTypes()) ...            // may throw TypeLoadError
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/DebugInfo.h"
#include "runtime/ModuleDescription.h"
#include "runtime/NativeLibrary.h"
#include "runtime/Type.h"

namespace runtime {

class Module {
  public:
    using Digest = std::array<std::uint8_t, 32>;

    // The simple name: "Assembly-CSharp", "aot_core".
    const std::string& Name() const { return name_; }
    // Four numbers: "1.0.0.0".
    const std::string& Version() const { return version_; }
    // "Name, Version=1.0.0.0".
    std::string FullName() const { return name_ + ", Version=" + version_; }
    // The file it was loaded from; "" for a module loaded from bytes.
    const std::string& Location() const { return location_; }
    bool IsPrecompiled() const { return precompiled_; }

    // The type of that full name ("SceneController_Logo", "Game.UI.Panel"); nullptr when the
    // module declares none. Throws TypeLoadError when that type's declaration is broken.
    const Type* GetType(std::string_view fullName) const;
    // Every type in declaration order. Throws TypeLoadError naming the first broken
    // declaration when any type of the module cannot be loaded.
    std::vector<const Type*> GetTypes() const;

    // The symbol bytes it keeps for the stack capture; empty when none were given, or once the
    // first symbolisation inside it has refused them.
    std::span<const std::uint8_t> Symbols() const {
        return symbols_.debug && !symbols_.DebugBytesRefused()
                   ? std::span<const std::uint8_t>(*symbols_.debug)
                   : std::span<const std::uint8_t>();
    }
    // SHA-256 of the loaded image (without its signature trailer); zero for precompiled ones.
    const Digest& ImageDigest() const { return imageDigest_; }
    // True once a metadata image for this precompiled module was accepted.
    bool HasMetadata() const { return hasMetadata_; }

    // Implementation.
    // A precompiled module: no types of its own.
    Module(std::string name, std::string location);
    // A loaded module; checks the declarations (TypeLoadError is raised later, on request).
    // Its symbols come with SetDebugRegistration.
    Module(ModuleDescription description, std::string version, const TypeHooks* hooks,
           std::unique_ptr<NativeLibrary> library, Digest imageDigest);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Broken declarations included.
    std::vector<const Type*> GetTypesUnchecked() const;
    void SetHasMetadata() { hasMetadata_ = true; }
    void ClearHasMetadata() { hasMetadata_ = false; }
    NativeLibrary* library() const { return library_.get(); }
    // `symbols`: what the registration holds, shared rather than copied a second time.
    void SetDebugRegistration(core::DebugInfo::Registration r, core::DebugInfo::Module symbols) {
        debug_ = std::move(r);
        symbols_ = std::move(symbols);
    }

  private:
    void CheckDeclarations();

    std::string name_, version_, location_;
    bool precompiled_;
    std::vector<std::unique_ptr<Type>> types_;
    std::unique_ptr<NativeLibrary> library_;
    Digest imageDigest_{};
    core::DebugInfo::Registration debug_;
    core::DebugInfo::Module symbols_;
    std::atomic<bool> hasMetadata_ = false;
};

}  // namespace runtime
