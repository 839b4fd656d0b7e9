// Hostile module bytes through every parser that sees them before the dynamic loader: the
// signature trailer, the ELF checks, and the manifest description. An accepted description
// must survive a round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "runtime/ElfImage.h"
#include "runtime/ModuleDescription.h"
#include "runtime/RuntimeError.h"
#include "runtime/SignedImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    try {
        auto image = runtime::SignedImage::Parse(bytes);
        auto elf = runtime::ElfImage::Parse(image.payload());
        (void)elf.Exports("aot_module_manifest");
        // Each list is read from the bytes when asked for: all of them must stay inside.
        (void)elf.exportedSymbols();
        (void)elf.neededLibraries();
        (void)elf.runPath();
        (void)elf.Section(runtime::ModuleDescription::kSection);
    } catch (const runtime::RuntimeError&) {
    }
    try {
        const std::size_t hooks = size % 4;
        auto serialised = runtime::ModuleDescription::Parse(bytes, hooks).Serialize();
        if (runtime::ModuleDescription::Parse(serialised, hooks).Serialize() != serialised)
            std::abort();
    } catch (const runtime::RuntimeError&) {
    }
    return 0;
}
