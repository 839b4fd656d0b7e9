// core::DebugInfo: symbol bytes of code modules that were loaded from bytes, for the stack capture.
//
// A module loaded from a memfd has no file on disk the stack capture could read (its mapping is
// named "/memfd:... (deleted)"), so whoever loads it hands its bytes here. While the
// registration lives, a captured frame inside the module shows its method, parameter types,
// file and line. Thread-safe: any thread may register, unregister and look up.
//
//   void* handle = dlopen("/proc/self/fd/N", RTLD_NOW);               // right after this
//   void* entry = dlsym(handle, "module_entry");
//   auto symbols = core::DebugInfo::RegisterModule("Assembly-CSharp", entry, image, pdb);
//   ...                                                                  // keep it with the module
//   symbols = {};  // or let it go out of scope; do it before or after dlclose, either is fine
//
// What to pass:
//   name        a name for the module, used as the frame's module name ("Assembly-CSharp").
//   address     any address inside the loaded module: a symbol from dlsym, or the load bias
//               (link_map::l_addr from dlinfo(RTLD_DI_LINKMAP)). The module is looked up among
//               the loaded objects (dl_iterate_phdr); an address that is in none of them throws.
//   imageBytes  the ELF bytes that were loaded (a signature trailer after the ELF is fine).
//               Must not be empty. Shared, not copied, when handed over as a shared view
//               (of the very file the module was mapped from, say).
//   debugBytes  the module's separate debug file ("objcopy --only-keep-debug"), or empty: then
//               its frames show the method from the image's symbols, without file and line.
//               Shared, not copied, when handed over as a shared buffer.
//   check       optional: decides whether the debug bytes may be read at all. It runs once, on
//               the first symbolisation inside the module or on a StackTrace::WarmUp before it,
//               so registering reads none of them; a refusal is told on that first
//               symbolisation either way. Refused bytes leave the frames without file and line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace core {

class DebugInfo {
  public:
    // Unregisters on destruction. Move-only; an empty (default or moved-from) one does nothing.
    class Registration {
      public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();

        explicit operator bool() const { return id_ != 0; }
        // Ends the registration now; idempotent.
        void Reset();

        // Implementation.
      private:
        friend class DebugInfo;
        explicit Registration(std::uint64_t id) : id_(id) {}
        std::uint64_t id_ = 0;
    };

    using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
    // Bytes whose owner the pointer keeps alive.
    using SharedView = std::shared_ptr<const std::span<const std::uint8_t>>;

    struct DebugBytesCheck {
        // Why the debug bytes must not be read; nothing when they may. Must not log: it runs
        // inside a stack capture.
        std::function<std::optional<std::string>(std::span<const std::uint8_t>)> refusal;
        // Told a refusal once, after `refusal`, outside the capture's locks: it may log.
        std::function<void(const std::string&)> refused;
    };

    // Throws core::Error when `address` is in no loaded object or `imageBytes` is empty.
    // Registering a module whose load bias is already registered replaces the older one.
    static Registration RegisterModule(std::string name, const void* address,
                                       std::vector<std::uint8_t> imageBytes,
                                       std::vector<std::uint8_t> debugBytes);
    // `debugBytes` null: none.
    static Registration RegisterModule(std::string name, const void* address,
                                       std::vector<std::uint8_t> imageBytes, Bytes debugBytes,
                                       DebugBytesCheck check);
    // `imageBytes` null or empty: throws as for empty bytes.
    static Registration RegisterModule(std::string name, const void* address, SharedView imageBytes,
                                       Bytes debugBytes, DebugBytesCheck check);

    struct Gate;

    // For the stack capture: what is registered for the object loaded at `loadBias`.
    struct Module {
        std::string name;
        std::uintptr_t loadBias = 0;
        std::uintptr_t low = 0;   // lowest address of its loaded segments
        std::uintptr_t high = 0;  // one past the highest
        SharedView image;
        std::shared_ptr<const std::vector<std::uint8_t>> debug;  // empty vector: none
        std::shared_ptr<Gate> gate;                              // null: no check

        // Whether its debug bytes may be read, deciding it on the first call (the check
        // hashes them, and may log a refusal). Thread-safe; do not call under a lock that a
        // log listener could take.
        bool DebugBytesUsable() const;
        // The same decision, never telling a refusal: for reading ahead of a symbolisation,
        // which then tells it.
        bool DebugBytesAllowed() const;
        // True once a check has refused its debug bytes; never decides.
        bool DebugBytesRefused() const;
    };
    static std::optional<Module> FindByLoadBias(std::uintptr_t loadBias);
    // Every registered module, in load-bias order.
    static std::vector<Module> All();
    // Changes whenever a module is registered or unregistered.
    static std::uint64_t Generation();
};

}  // namespace core
