// runtime::SignedImage: a module image and the signature trailer appended to it.
//
// The payload (the shared library, byte for byte) is followed by a trailer in one of two
// versions, told apart by the magic in its last 8 bytes:
//
//   version 2 (144 bytes, "AOTSIGN2", what `aot-pack sign` writes): the Ed25519 signature (64),
//     the signer's public key (32), the SHA-256 of the symbol file the image was signed with
//     (32; the SHA-256 of no bytes when it was signed without one), the payload's length (8,
//     little-endian), the magic. The signature covers
//         SHA-256("AOTSIGN2" || SHA-256(payload) || symbols digest)
//     so checking it costs one SHA-256 pass over the payload (done in hardware where the CPU
//     can) and binds the symbol file to the image: libelf and libdw read only symbols the
//     signer shipped with this very image.
//   version 1 (112 bytes, "AOTSIGN1", written by older pipelines): the Ed25519 signature of the
//     payload itself (64), the signer (32), the payload's length (8), the magic. It covers no
//     symbol file.
//
// The trailer rides along in loose files and bundle assets alike. A view: it does not own the
// bytes it was parsed from. Thread-safe.
//
//   auto image = runtime::SignedImage::Parse(bytes);   // throws BadImageError
//   image.Verify(settings.trustedKeys);                // throws SignatureError
//   if (auto why = image.SymbolsRefusal(runtime::Sha256::Of(pdb))) warn(*why);
//   load(image.payload());
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/ModuleRefusal.h"
#include "runtime/PublicKey.h"
#include "runtime/Sha256.h"

namespace runtime {

struct SignatureTrailer {
    int version = 2;
    std::array<std::uint8_t, PublicKey::kSignatureSize> signature{};
    PublicKey signer = PublicKey::FromRaw({});
    // Version 2: the SHA-256 of the symbol file the signature binds.
    Digest symbolsDigest{};
};

class SignedImage {
  public:
    static constexpr std::size_t kTrailerSizeV1 = 112;
    static constexpr std::size_t kTrailerSize = 144;

    // Splits off the trailer when the bytes end with one. Throws BadImageError when the
    // trailer's length does not match the bytes before it.
    static SignedImage Parse(std::span<const std::uint8_t> bytes);
    // The trailers' magic, in their last 8 bytes.
    static constexpr std::string_view kMagicV1{"AOTSIGN1", 8};
    static constexpr std::string_view kMagicV2{"AOTSIGN2", 8};
    // What a version-2 signature signs: SHA-256(magic || payload digest || symbols digest).
    static Digest SignedDigest(const Digest& payload, const Digest& symbols);

    std::span<const std::uint8_t> payload() const { return payload_; }
    const std::optional<SignatureTrailer>& trailer() const { return trailer_; }

    // Whether the signature holds for the payload, whoever the signer is. False without a
    // trailer. `payloadDigest`: the payload's SHA-256 when the caller has it already.
    bool SignatureHolds(const std::optional<Digest>& payloadDigest = std::nullopt) const;
    // Throws SignatureError when there is no trailer, when the signer is none of `trusted`
    // (also when `trusted` is empty), or when the signature does not verify.
    void Verify(std::span<const PublicKey> trusted,
                const std::optional<Digest>& payloadDigest = std::nullopt) const;
    // What Verify would refuse, without throwing: nothing when it would accept the image.
    std::optional<ModuleRefusal> Refusal(
        std::span<const PublicKey> trusted,
        const std::optional<Digest>& payloadDigest = std::nullopt) const;
    // Whether Verify would pass; quiet (no trace, no exception), for work done ahead.
    bool Trusted(std::span<const PublicKey> trusted,
                 const std::optional<Digest>& payloadDigest = std::nullopt) const;
    // Why symbols of this SHA-256 must not be read with this image, or nothing when they may:
    // they must be the very bytes a version-2 trailer binds. Says nothing of the signature.
    std::optional<std::string> SymbolsRefusal(const Digest& symbolsDigest) const;

    // Implementation.
  private:
    SignedImage(std::span<const std::uint8_t> payload, std::optional<SignatureTrailer> trailer)
        : payload_(payload), trailer_(std::move(trailer)) {}
    std::span<const std::uint8_t> payload_;
    std::optional<SignatureTrailer> trailer_;
};

}  // namespace runtime
