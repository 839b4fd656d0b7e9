// runtime::Runtime: the process's code-module runtime: loads hot-update modules from bytes,
// lists the process's modules, resolves types, and takes metadata images of precompiled ones.
//
// One per process. At creation it lists the platform's and the boot layer's shared libraries
// that are loaded (libaot_core.so -> "aot_core", then aot_engine, aot_runtime, aot_java,
// aot_boot, in the loader's order) as precompiled modules; an executable adds its own with
// RegisterPrecompiledModule. Loaded modules follow them, in load order, and stay loaded for
// the life of the process. From creation a thread of its own reads the export lists of the
// libraries found then and readies libcrypto, so that a fresh process's first metadata image and
// first signature check do not pay for either; it ends on its own (at exit it is waited for).
//
// Loading first copies the image into a sealed memory file (MemoryFile; refused when the
// process's file size limit is too small for it), unless the caller read it into one, and
// every check reads that file, the one the dynamic loader maps, never the caller's buffer.
// The image is then resident once: the stack capture views the same pages. The checks, in order and
// before any byte reaches the loader: the signature (unless Settings::allowUnsigned), the ELF
// structure, and that the library exports the manifest entry point. Then it loads the
// library, reads and checks its manifest, registers its symbol bytes for stack capture and
// its component types with engine::TypeRegistry. Symbol bytes are read only when they are
// the file the image's signature binds (SignedImage). That is judged on the first
// symbolisation inside the module, so a load never hashes them; others are refused then, with
// a warning on the engine's log, and the module's frames show no file and line.
//
// A second image of a module name that is already loaded: the same image (same bytes, with
// or without its trailer) returns the module already loaded, without loading anything; a
// different image is refused with ModuleLoadError (a running process cannot replace a module;
// its initialisers have run by then, as the name is only known from its manifest, and the
// library is closed again). Likewise a module that declares a component type of a name
// already registered (by the precompiled code, as "GameStartup" is, or by another module) is
// refused whole with ModuleLoadError naming the types: none of its types is registered.
//
// All members are thread-safe; LoadModule touches the engine's type registry, so call it on
// the main thread.
//
//   auto& rt = runtime::Runtime::Instance();
//   rt.Configure(settings);
//   const runtime::Module& m = rt.LoadModule(image, symbols);   // throws RuntimeError kinds
//   int code = static_cast<int>(rt.SupplyMetadata(bytes, 1));
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/MemoryFile.h"
#include "runtime/MetadataResult.h"
#include "runtime/Module.h"
#include "runtime/ModuleRefusal.h"
#include "runtime/Settings.h"

namespace runtime {

class PrecompiledExports;

class Runtime {
  public:
    static Runtime& Instance();

    void Configure(Settings settings);
    Settings settings() const;

    // Throws BadImageError, SignatureError or ModuleLoadError (RuntimeError kinds); never
    // returns without a module.
    const Module& LoadModule(std::span<const std::uint8_t> image);
    // `symbols`: the module's separate debug information ("<name>.pdb"); may be empty.
    const Module& LoadModule(std::span<const std::uint8_t> image,
                             std::span<const std::uint8_t> symbols);
    // The same, keeping the caller's symbol bytes instead of a copy; null: none.
    const Module& LoadModule(std::span<const std::uint8_t> image,
                             std::shared_ptr<const std::vector<std::uint8_t>> symbols);
    // The same, from an image already in a sealed memory file (read straight into it, so
    // the image is never held twice); the checks read that file, as they read the copy.
    const Module& LoadModule(MemoryFile image,
                             std::shared_ptr<const std::vector<std::uint8_t>> symbols);
    // The latest image LoadModule refused for its signature or as corrupt (BadImageError);
    // nothing when none was. A caller that only sees a later "file not found" can name it.
    std::optional<ModuleRefusal> LastRefusal() const;

    // Readies the process for a later LoadModule of `image` without loading it: when the
    // image is signed by a trusted key (or unsigned ones are allowed), loads the libraries it
    // needs that its run path holds and the process does not have yet, so that load maps the
    // module alone. Runs no code of the module, logs nothing, keeps no module; any fault
    // leaves everything to LoadModule, which reports it. Any thread, e.g. a worker while the
    // main thread does other work first.
    void PrepareModule(std::span<const std::uint8_t> image) noexcept;

    // Precompiled modules first, then loaded ones in load order.
    std::vector<const Module*> GetModules() const;
    // The first module of that simple name; nullptr when none.
    const Module* FindModule(std::string_view name) const;
    // "Type, Module" (anything after a second comma, such as ", Version=...", is ignored):
    // that type of that module. "Type" alone: the first module declaring it. nullptr when
    // absent; TypeLoadError when the type's declaration is broken.
    const Type* FindType(std::string_view qualifiedName) const;

    // `mode`: 0 consistent, 1 superset. Throws core::IoError when the precompiled module's own
    // file cannot be read to compare with.
    MetadataResult SupplyMetadata(std::span<const std::uint8_t> image, int mode);

    // Adds a precompiled module (after those found at creation). `location`: the file whose
    // exports its metadata images describe; "" means the executable itself.
    void RegisterPrecompiledModule(std::string name, std::string location = "");

    // Implementation.
    Runtime();
    ~Runtime();

  private:
    friend struct RuntimeTestPeer;

    // Loaded modules leave the list and the type registry, so another image of the same name
    // can be loaded. Their code stays mapped. Main thread (the type registry).
    void DropLoadedModules();
    // Every precompiled module counts as having no metadata image supplied, so a later
    // SupplyMetadata of the same image is accepted again.
    void ClearSuppliedMetadata();

    const Module& Load(std::span<const std::uint8_t> image,
                       std::shared_ptr<const std::vector<std::uint8_t>> symbols);
    const Module& LoadLocked(MemoryFile file,
                             std::shared_ptr<const std::vector<std::uint8_t>> symbols);
    const Module* FindModuleLocked(std::string_view name) const;
    const std::vector<std::string>& ExportsOf(const Module& module);

    mutable std::recursive_mutex mutex_;
    Settings settings_;
    std::optional<ModuleRefusal> lastRefusal_;
    std::vector<std::unique_ptr<Module>> precompiled_;
    std::vector<std::unique_ptr<Module>> loaded_;
    std::vector<std::unique_ptr<Module>> forgotten_;
    std::map<std::string, std::vector<std::string>, std::less<>> exports_;
    std::shared_ptr<PrecompiledExports> precompiledExports_;
    std::mutex preparedMutex_;
    std::vector<void*> preparedLibraries_;  // loader handles, kept for the process
};

}  // namespace runtime
