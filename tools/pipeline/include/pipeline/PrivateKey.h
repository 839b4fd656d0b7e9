// pipeline::PrivateKey: an Ed25519 signing key (owns its libcrypto key object).
//
// Only the build pipeline signs; the runtime itself never holds a private key. Move-only;
// one key may sign from several threads.
//
//   auto key = pipeline::PrivateKey::Generate();
//   core::File::WriteAllBytes(path, key.ToPem());
//   auto signature = key.Sign(message);
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "runtime/PublicKey.h"

struct evp_pkey_st;

namespace pipeline {

class PrivateKey {
  public:
    static PrivateKey Generate();
    // PEM text ("-----BEGIN PRIVATE KEY-----"). Throws SignatureError for anything else.
    static PrivateKey FromPem(std::string_view pem);
    static PrivateKey FromFile(std::string_view path);

    std::string ToPem() const;
    runtime::PublicKey Public() const;
    std::array<std::uint8_t, runtime::PublicKey::kSignatureSize> Sign(
        std::span<const std::uint8_t> message) const;

    // Implementation.
  private:
    struct Free {
        void operator()(evp_pkey_st* key) const;
    };
    explicit PrivateKey(evp_pkey_st* key) : key_(key) {}
    std::unique_ptr<evp_pkey_st, Free> key_;
};

}  // namespace pipeline
