/*
 * Asks the engine's readers whether they accept an asset and gives their answer as text, empty
 * meaning accepted. Fault checks the size through SizeFault first, so oversized data never reaches
 * a reader, then runs the reader for the type and drops what it builds. A core::Error thrown on
 * the way becomes the reason.
 */
#include "AssetCheck.h"

#include "engine/ObjectDescription.h"
#include "engine/Shader.h"
#include "engine/Texture2D.h"

namespace pack {

std::string AssetCheck::SizeFault(storage::AssetType type, std::uint64_t size) {
    if (size <= storage::AssetSizeLimit(type))
        return {};
    return "is " + std::to_string(size) + " bytes, more than the engine reads for a " +
           std::string(storage::AssetTypeName(type)) + " (" +
           std::to_string(storage::AssetSizeLimit(type)) + ")";
}

std::string AssetCheck::Fault(storage::AssetType type, std::string_view bytes) {
    using storage::AssetType;
    if (std::string fault = SizeFault(type, bytes.size()); !fault.empty())
        return fault;
    try {
        switch (type) {
            case AssetType::GameObject:
                engine::ObjectDescription::ParsePrefab(bytes);
                break;
            case AssetType::Scene:
                engine::ObjectDescription::ParseScene(bytes);
                break;
            case AssetType::Shader:
                // Shader::Check reports by its returned text, so the answer is passed on here
                // rather than through the handler below.
                if (std::string fault = engine::Shader::Check(bytes); !fault.empty())
                    return "does not compile: " + fault;
                break;
            case AssetType::Texture2D:
                engine::Texture2D::Decode(bytes);
                break;
            // Text has no format to check; the size limit is its only rule.
            case AssetType::TextAsset:
                break;
        }
    } catch (const core::Error& e) {
        return e.message();
    }
    return {};
}

}  // namespace pack
