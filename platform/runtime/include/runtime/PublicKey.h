// runtime::PublicKey: an Ed25519 public key, the 32 raw bytes.
//
// Read from a PEM file ("-----BEGIN PUBLIC KEY-----", as `aot-pack keygen` writes it) or from
// the 32 raw bytes. A value type; thread-safe.
//
//   auto key = runtime::PublicKey::FromFile(binDir + "/keys/dev.pub");
//   bool ok = key.Verify(message, signature);
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace runtime {

class PublicKey {
  public:
    static constexpr std::size_t kSize = 32;
    static constexpr std::size_t kSignatureSize = 64;

    // PEM text or 32 raw bytes. Throws SignatureError for anything else.
    static PublicKey FromBytes(std::span<const std::uint8_t> bytes);
    // Throws core::IoError when the file cannot be read, SignatureError when it holds no key.
    static PublicKey FromFile(std::string_view path);
    static PublicKey FromRaw(const std::array<std::uint8_t, kSize>& raw) { return PublicKey(raw); }

    const std::array<std::uint8_t, kSize>& raw() const { return raw_; }
    // PEM text of the key.
    std::string ToPem() const;
    // The key's short name in messages: its first 8 bytes in hex (16 digits).
    std::string Id() const;
    // True when `signature` is this key's Ed25519 signature of `message`.
    bool Verify(std::span<const std::uint8_t> message,
                std::span<const std::uint8_t> signature) const;

    bool operator==(const PublicKey&) const = default;

    // Implementation.
  private:
    explicit PublicKey(const std::array<std::uint8_t, kSize>& raw) : raw_(raw) {}
    std::array<std::uint8_t, kSize> raw_;
};

}  // namespace runtime
