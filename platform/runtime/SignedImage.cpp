/*
 * Splits a module image into payload and signature trailer and decides whether that signature is
 * acceptable. Parse finds the trailer by the magic in the last eight bytes and keeps a view of the
 * payload, so the caller's bytes must outlive it. Refusal names the first check that fails, Verify
 * throws that answer, and Trusted asks the same questions for a plain yes or no. SymbolsRefusal
 * compares digests without checking the signature, so its answer carries no more weight than an
 * earlier signature check gives it.
 */
#include "runtime/SignedImage.h"

#include <algorithm>
#include <cstring>

#include "core/Trace.h"
#include "runtime/RuntimeError.h"

namespace runtime {
namespace {

constexpr std::size_t kMagicSize = 8;

bool EndsWith(std::span<const std::uint8_t> bytes, std::string_view magic) {
    return bytes.size() >= kMagicSize &&
           std::memcmp(bytes.data() + bytes.size() - kMagicSize, magic.data(), kMagicSize) == 0;
}

// Builds the little-endian value from the top byte down, whatever the host's byte order or the
// pointer's alignment: bytes 10 01 followed by six zeros give 0x0110, or 272.
std::uint64_t ReadLength(const std::uint8_t* at) {
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i)
        length = (length << 8) | at[i];
    return length;
}

const Digest& NoSymbols() {
    static const Digest digest = Sha256::Of({});
    return digest;
}

}  // namespace

SignedImage SignedImage::Parse(std::span<const std::uint8_t> bytes) {
    const bool v2 = EndsWith(bytes, kMagicV2);
    if (!v2 && !EndsWith(bytes, kMagicV1))
        return SignedImage(bytes, std::nullopt);
    const std::size_t trailerSize = v2 ? kTrailerSize : kTrailerSizeV1;
    // Bytes that end in a magic but cannot hold a whole trailer count as unsigned; going on would
    // put t before the start of the buffer.
    if (bytes.size() < trailerSize)
        return SignedImage(bytes, std::nullopt);
    const std::uint8_t* t = bytes.data() + bytes.size() - trailerSize;
    // The length sits directly before the magic in both versions, so one expression finds it: in a
    // 112-byte trailer it starts at 112 - 8 - 8 = 96.
    const std::uint64_t length = ReadLength(t + trailerSize - kMagicSize - 8);
    const std::size_t payloadSize = bytes.size() - trailerSize;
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

// The magic goes in first, so the signature also covers the trailer's version. Both digests have a
// fixed size, which leaves no doubt where one ends.
Digest SignedImage::SignedDigest(const Digest& payload, const Digest& symbols) {
    Sha256 hash;
    hash.Add(std::span(reinterpret_cast<const std::uint8_t*>(kMagicV2.data()), kMagicSize));
    hash.Add(payload);
    hash.Add(symbols);
    return hash.Finish();
}

bool SignedImage::SignatureHolds(const std::optional<Digest>& payloadDigest) const {
    if (!trailer_)
        return false;
    // Version 1 signs the payload itself, so a digest passed in goes unused here. Version 2 signs
    // a digest of digests, and a passed one saves a second pass over the payload; it is taken as
    // given, so it must be this payload's.
    if (trailer_->version == 1)
        return trailer_->signer.Verify(payload_, trailer_->signature);
    const Digest payload = payloadDigest ? *payloadDigest : Sha256::Of(payload_);
    return trailer_->signer.Verify(SignedDigest(payload, trailer_->symbolsDigest),
                                   trailer_->signature);
}

void SignedImage::Verify(std::span<const PublicKey> trusted,
                         const std::optional<Digest>& payloadDigest) const {
    core::TraceSpan span("signature check");
    if (auto refusal = Refusal(trusted, payloadDigest))
        throw SignatureError(refusal->message);
}

std::optional<ModuleRefusal> SignedImage::Refusal(
    std::span<const PublicKey> trusted, const std::optional<Digest>& payloadDigest) const {
    using Kind = ModuleRefusal::Kind;
    if (!trailer_)
        return ModuleRefusal{Kind::NotSigned, "", "module image is not signed"};
    const std::string id = trailer_->signer.Id();
    if (trusted.empty())
        return ModuleRefusal{Kind::NoTrustedKeys, id,
                             "no trusted keys are configured, so no signed module is accepted"};
    // The signer's key comes from the image itself, so a signature that verifies proves nothing
    // until that key is found among the trusted ones.
    if (std::find(trusted.begin(), trusted.end(), trailer_->signer) == trusted.end())
        return ModuleRefusal{
            Kind::UntrustedKey, id,
            "module image is signed by a key that is not trusted (key " + id + "...)"};
    if (!SignatureHolds(payloadDigest))
        return ModuleRefusal{Kind::BadSignature, id,
                             "module image signature does not verify: the image was altered"};
    return std::nullopt;
}

bool SignedImage::Trusted(std::span<const PublicKey> trusted,
                          const std::optional<Digest>& payloadDigest) const {
    return trailer_ &&
           std::find(trusted.begin(), trusted.end(), trailer_->signer) != trusted.end() &&
           SignatureHolds(payloadDigest);
}

std::optional<std::string> SignedImage::SymbolsRefusal(const Digest& digest) const {
    if (!trailer_)
        return "the module image is not signed, so nothing vouches for a symbol file";
    if (trailer_->version == 1)
        return "the module's signature (trailer version 1) covers no symbol file; sign it with "
               "aot-pack sign --symbols to have its symbols read";
    // Comes before the comparison below, which an empty symbol file would pass and any other would
    // fail with a less fitting message.
    if (trailer_->symbolsDigest == NoSymbols())
        return "the module was signed without a symbol file";
    if (digest != trailer_->symbolsDigest)
        return "the symbol file is not the one the module was signed with (SHA-256 " +
               Sha256::Hex(digest) + "..., signed " + Sha256::Hex(trailer_->symbolsDigest) + "...)";
    return std::nullopt;
}

}  // namespace runtime
