// Hostile module bytes through every parser that sees them before the dynamic loader: the
// signature trailer, the ELF checks, and the manifest description.
#include <cstddef>
#include <cstdint>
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
    } catch (const runtime::RuntimeError&) {
    }
    try {
        auto description = runtime::ModuleDescription::Parse(bytes, size % 4);
        (void)description.Serialize();
    } catch (const runtime::RuntimeError&) {
    }
    return 0;
}
