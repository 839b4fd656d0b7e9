/*
 * Turns a payload and a key into a signed image, and reads such an image back into a view of the
 * payload plus its trailer. Both directions share one byte layout: the append order in Signed must
 * match the offsets Parse reads. Parse checks only structure, so a caller has to run Verify before
 * relying on the payload. Verify decides whether the signer is accepted and then leaves the
 * cryptographic check to SignatureHolds. SymbolsRefusal compares digests only and means something
 * just when the signature has been verified as well.
 */
#include "runtime/SignedImage.h"

#include <algorithm>
#include <cstring>

#include "core/Trace.h"
#include "runtime/RuntimeError.h"

namespace runtime {
namespace {

constexpr std::size_t kMagicSize = 8;
constexpr char kMagicV1[kMagicSize] = {'A', 'O', 'T', 'S', 'I', 'G', 'N', '1'};
constexpr char kMagicV2[kMagicSize] = {'A', 'O', 'T', 'S', 'I', 'G', 'N', '2'};

// The size test comes first, so an input shorter than 8 bytes never forms a pointer before its
// start.
bool EndsWith(std::span<const std::uint8_t> bytes, const char (&magic)[kMagicSize]) {
    return bytes.size() >= kMagicSize &&
           std::memcmp(bytes.data() + bytes.size() - kMagicSize, magic, kMagicSize) == 0;
}

// Starts at the highest byte and shifts down, giving little-endian on any host: E8 03 followed by
// six zeros reads as 0x03E8, which is 1000. The caller guarantees 8 readable bytes.
std::uint64_t ReadLength(const std::uint8_t* at) {
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i)
        length = (length << 8) | at[i];
    return length;
}

void AppendLength(std::vector<std::uint8_t>& out, std::uint64_t length) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
}

// What a version-2 signature signs.
Digest SignedDigest(const Digest& payload, const Digest& symbols) {
    // Hashes 8 + 32 + 32 bytes. Each part has a fixed size, so no separators are needed, and the
    // leading magic ties the digest to this trailer version.
    Sha256 hash;
    hash.Add(std::span(reinterpret_cast<const std::uint8_t*>(kMagicV2), kMagicSize));
    hash.Add(payload);
    hash.Add(symbols);
    return hash.Finish();
}

// The payload and its trailer; `symbolsDigest` is left out of a version-1 trailer.
std::vector<std::uint8_t> Signed(
    std::span<const std::uint8_t> payload,
    const std::array<std::uint8_t, PublicKey::kSignatureSize>& signature, const PrivateKey& key,
    std::span<const std::uint8_t> symbolsDigest, const char (&magic)[kMagicSize]) {
    const auto signer = key.Public().raw();
    std::vector<std::uint8_t> out;
    // Reserves for the larger trailer; a version-1 image leaves 32 bytes of it unused.
    out.reserve(payload.size() + SignedImage::kTrailerSize);
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), signature.begin(), signature.end());
    out.insert(out.end(), signer.begin(), signer.end());
    out.insert(out.end(), symbolsDigest.begin(), symbolsDigest.end());
    AppendLength(out, payload.size());
    out.insert(out.end(), magic, magic + kMagicSize);
    return out;
}

// The value Sign stores for an empty symbol span, computed once on first use.
const Digest& NoSymbols() {
    static const Digest digest = Sha256::Of({});
    return digest;
}

}  // namespace

SignedImage SignedImage::Parse(std::span<const std::uint8_t> bytes) {
    // The two magics differ in their last byte, so at most one can match.
    const bool v2 = EndsWith(bytes, kMagicV2);
    if (!v2 && !EndsWith(bytes, kMagicV1))
        return SignedImage(bytes, std::nullopt);
    const std::size_t trailerSize = v2 ? kTrailerSize : kTrailerSizeV1;
    // Bytes that end in a magic but are too short for its trailer count as unsigned, not as an
    // error: 120 bytes ending in the version-2 magic take this path.
    if (bytes.size() < trailerSize)
        return SignedImage(bytes, std::nullopt);
    const std::uint8_t* t = bytes.data() + bytes.size() - trailerSize;
    // The length sits just before the magic, at t + 128 in version 2 and t + 96 in version 1.
    const std::uint64_t length = ReadLength(t + trailerSize - kMagicSize - 8);
    const std::size_t payloadSize = bytes.size() - trailerSize;
    // An image of 1144 bytes with a version-2 trailer must name exactly 1000. Any other value
    // throws instead of falling back to unsigned.
    if (length != payloadSize)
        throw BadImageError("signature trailer names a payload of " + std::to_string(length) +
                            " bytes, but " + std::to_string(payloadSize) + " precede it");
    SignatureTrailer trailer;
    trailer.version = v2 ? 2 : 1;
    std::copy(t, t + 64, trailer.signature.begin());
    std::array<std::uint8_t, PublicKey::kSize> signer{};
    std::copy(t + 64, t + 96, signer.begin());
    trailer.signer = PublicKey::FromRaw(signer);
    if (v2)
        std::copy(t + 96, t + 128, trailer.symbolsDigest.begin());
    return SignedImage(bytes.first(payloadSize), std::move(trailer));
}

std::vector<std::uint8_t> SignedImage::Sign(std::span<const std::uint8_t> payload,
                                            std::span<const std::uint8_t> symbols,
                                            const PrivateKey& key) {
    const Digest symbolsDigest = Sha256::Of(symbols);
    return Signed(payload, key.Sign(SignedDigest(Sha256::Of(payload), symbolsDigest)), key,
                  symbolsDigest, kMagicV2);
}

std::vector<std::uint8_t> SignedImage::SignVersion1(std::span<const std::uint8_t> payload,
                                                    const PrivateKey& key) {
    // The key signs the payload itself, not a digest of it, and the empty digest span adds
    // nothing, which gives 64 + 32 + 8 + 8 = 112 trailer bytes.
    return Signed(payload, key.Sign(payload), key, {}, kMagicV1);
}

bool SignedImage::SignatureHolds(const std::optional<Digest>& payloadDigest) const {
    if (!trailer_)
        return false;
    // Version 1 needs the payload bytes, so a digest passed by the caller is ignored here.
    if (trailer_->version == 1)
        return trailer_->signer.Verify(payload_, trailer_->signature);
    // A passed digest is used as it is, so it must have been computed from this very payload.
    const Digest payload = payloadDigest ? *payloadDigest : Sha256::Of(payload_);
    return trailer_->signer.Verify(SignedDigest(payload, trailer_->symbolsDigest),
                                   trailer_->signature);
}

void SignedImage::Verify(std::span<const PublicKey> trusted,
                         const std::optional<Digest>& payloadDigest) const {
    core::TraceSpan span("signature check");
    if (!trailer_)
        throw SignatureError("module image is not signed");
    if (trusted.empty())
        throw SignatureError("no trusted keys are configured, so no signed module is accepted");
    // The signer's key comes from the image itself, so a valid signature alone proves only that
    // the holder of that key made it. This lookup is what ties the image to an accepted signer,
    // and it runs before the payload is hashed.
    if (std::find(trusted.begin(), trusted.end(), trailer_->signer) == trusted.end())
        throw SignatureError("module image is signed by a key that is not trusted (key " +
                             trailer_->signer.Id() + "...)");
    if (!SignatureHolds(payloadDigest))
        throw SignatureError("module image signature does not verify: the image was altered");
}

std::optional<std::string> SignedImage::SymbolsRefusal(const Digest& digest) const {
    if (!trailer_)
        return "the module image is not signed, so nothing vouches for a symbol file";
    if (trailer_->version == 1)
        return "the module's signature (trailer version 1) covers no symbol file; sign it with "
               "aot-pack sign --symbols to have its symbols read";
    // Tested before the comparison, so that even an empty symbol file, whose digest would match,
    // is refused.
    if (trailer_->symbolsDigest == NoSymbols())
        return "the module was signed without a symbol file";
    if (digest != trailer_->symbolsDigest)
        return "the symbol file is not the one the module was signed with (SHA-256 " +
               Sha256::Hex(digest) + "..., signed " + Sha256::Hex(trailer_->symbolsDigest) + "...)";
    return std::nullopt;
}

}  // namespace runtime
