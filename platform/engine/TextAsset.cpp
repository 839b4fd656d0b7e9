/*
 * Builds a text asset whose bytes are moved, not copied, into one shared read-only buffer.
 */
#include "engine/TextAsset.h"

namespace engine {

using storage::AssetType;

TextAsset::TextAsset(std::string path, std::vector<std::uint8_t> bytes)
    : Asset(std::move(path), AssetType::TextAsset),
      bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}

}  // namespace engine
