// pipeline::ImageSigner: appends a signature trailer to a module image, in either of the two
// versions that runtime::SignedImage reads and verifies (its header describes the layout).
//
// Only the build pipeline signs; stateless and thread-safe.
//
//   auto key = pipeline::PrivateKey::FromFile("keys/dev.key");
//   auto signed = pipeline::ImageSigner::Sign(image, symbols, key);
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pipeline/PrivateKey.h"

namespace pipeline {

class ImageSigner {
  public:
    // The payload followed by a version-2 trailer signed with `key`, binding `symbols` (empty:
    // the image is signed to go without a symbol file).
    static std::vector<std::uint8_t> Sign(std::span<const std::uint8_t> payload,
                                          std::span<const std::uint8_t> symbols,
                                          const PrivateKey& key);
    // The payload followed by a version-1 trailer, as older pipelines signed.
    static std::vector<std::uint8_t> SignVersion1(std::span<const std::uint8_t> payload,
                                                  const PrivateKey& key);
};

}  // namespace pipeline
