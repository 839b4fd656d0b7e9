// The demangled-name parser takes whatever a symbol table holds; no text may crash it or read
// past its end.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/DemangledName.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto frame = core::DemangledName::Parse(text);
    // Every piece comes from the text, so none can be longer than it.
    if (frame.method.size() > size || frame.declaringType.size() > size)
        __builtin_trap();
    return 0;
}
