// Prefab and scene files, and textures: any bytes parse or are refused with a FormatError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/ObjectDescription.h"
#include "engine/Shader.h"
#include "engine/Texture2D.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        engine::ObjectDescription::ParsePrefab(text);
    } catch (const core::FormatError&) {
    }
    try {
        engine::ObjectDescription::ParseScene(text);
    } catch (const core::FormatError&) {
    }
    try {
        engine::Texture2D::Decode(text);
    } catch (const core::FormatError&) {
    }
    engine::Shader::Check(text);
    return 0;
}
