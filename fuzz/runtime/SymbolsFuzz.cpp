// Hostile symbol files through the path a module's ".pdb" takes: registered for a library
// loaded from bytes, as the runtime registers it, then read by libelf and libdw when a stack
// captured inside that library is symbolised. The library has no build ID, so no comparison
// turns the bytes away before libdw reads them. Any outcome but a crash, a hang or a read out
// of bounds is fine; a frame inside the library must still be there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "core/DebugInfo.h"
#include "core/File.h"
#include "core/StackTrace.h"
#include "runtime/NativeLibrary.h"

namespace {

using CallThrough = void (*)(void (*)(void*), void*);

struct Library {
    std::vector<std::uint8_t> image = core::File::ReadAllBytes(FUZZ_SYMBOL_MODULE);
    std::unique_ptr<runtime::NativeLibrary> library =
        runtime::NativeLibrary::LoadFromBytes(image, "fuzz-symbols");
    CallThrough callThrough =
        reinterpret_cast<CallThrough>(library->Symbol("fuzz_symbols_call_through"));
};

const Library& TheLibrary() {
    static const Library* library = new Library;  // stays mapped: frames point into it
    return *library;
}

void Capture(void* out) {
    *static_cast<std::string*>(out) = core::StackTrace::Capture().ToString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& library = TheLibrary();
    if (!library.callThrough)
        std::abort();
    auto registration = core::DebugInfo::RegisterModule(
        "FuzzModule", reinterpret_cast<const void*>(library.callThrough), library.image,
        std::vector<std::uint8_t>(data, data + size));
    std::string stack;
    library.callThrough(Capture, &stack);
    if (stack.find("FuzzModule") == std::string::npos &&
        stack.find("fuzz_symbols_call_through") == std::string::npos)
        std::abort();  // the library's own frame went missing
    return 0;
}
