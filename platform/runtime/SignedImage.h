// runtime::SignedImage: a module image and the signature trailer appended to it.
//
// Layout: the payload (the shared library, byte for byte), then a trailer of 112 bytes:
// the Ed25519 signature of the payload (64), the signer's public key (32), the payload's
// length (8, little-endian) and the magic "AOTSIGN1" (8). The trailer rides along in loose
// files and bundle assets alike, so no second file is needed. A view: it does not own the
// bytes it was parsed from. Thread-safe.
//
//   auto image = runtime::SignedImage::Parse(bytes);   // throws BadImageError
//   image.Verify(settings.trustedKeys);                // throws SignatureError
//   load(image.payload());
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/PrivateKey.h"
#include "runtime/PublicKey.h"

namespace runtime {

struct SignatureTrailer {
    std::array<std::uint8_t, PublicKey::kSignatureSize> signature;
    PublicKey signer;
};

class SignedImage {
  public:
    static constexpr std::size_t kTrailerSize = 112;

    // Splits off the trailer when the bytes end with one. Throws BadImageError when the
    // trailer's length does not match the bytes before it.
    static SignedImage Parse(std::span<const std::uint8_t> bytes);
    // The payload followed by its trailer, signed with `key`.
    static std::vector<std::uint8_t> Sign(std::span<const std::uint8_t> payload,
                                          const PrivateKey& key);

    std::span<const std::uint8_t> payload() const { return payload_; }
    const std::optional<SignatureTrailer>& trailer() const { return trailer_; }

    // Throws SignatureError when there is no trailer, when the signer is none of `trusted`
    // (also when `trusted` is empty), or when the signature does not verify.
    void Verify(std::span<const PublicKey> trusted) const;

    // Implementation.
  private:
    SignedImage(std::span<const std::uint8_t> payload, std::optional<SignatureTrailer> trailer)
        : payload_(payload), trailer_(std::move(trailer)) {}
    std::span<const std::uint8_t> payload_;
    std::optional<SignatureTrailer> trailer_;
};

}  // namespace runtime
