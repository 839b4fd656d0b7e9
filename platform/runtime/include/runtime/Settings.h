// runtime::Settings: which module images the runtime accepts.
//
// By default none: with no trusted key every image is refused. `allowUnsigned` is the
// development switch that turns the signature check off (images with or without a trailer
// are then accepted unchecked); nothing turns it on implicitly. A value type.
//
//   runtime::Settings settings;
//   settings.AddTrustedKeyFile(buildDir + "/keys/dev.pub");
//   runtime::Runtime::Instance().Configure(settings);
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/PublicKey.h"

namespace runtime {

struct Settings {
    std::vector<PublicKey> trustedKeys;
    bool allowUnsigned = false;

    // Throw core::IoError or SignatureError when the key cannot be read.
    void AddTrustedKeyFile(std::string_view path) {
        trustedKeys.push_back(PublicKey::FromFile(path));
    }
    void AddTrustedKey(std::span<const std::uint8_t> pemOrRaw) {
        trustedKeys.push_back(PublicKey::FromBytes(pemOrRaw));
    }
};

}  // namespace runtime
