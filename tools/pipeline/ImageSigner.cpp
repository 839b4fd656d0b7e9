/*
 * Appends a signed trailer to a payload, whose own bytes stay unchanged at the front. Sign()
 * covers payload and symbols through one digest made from both their digests; SignVersion1() signs
 * the payload itself and records nothing about symbols. Both use Signed(), which lays out
 * signature, public key, symbols digest, payload length and magic in that order.
 */
#include "pipeline/ImageSigner.h"

#include "runtime/SignedImage.h"

namespace pipeline {
namespace {

// Eight bytes, lowest first, whatever the machine's byte order: 258 becomes 2, 1 and six zeros.
void AppendLength(std::vector<std::uint8_t>& out, std::uint64_t length) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
}

// The payload and its trailer; `symbolsDigest` is left out of a version-1 trailer.
std::vector<std::uint8_t> Signed(
    std::span<const std::uint8_t> payload,
    const std::array<std::uint8_t, runtime::PublicKey::kSignatureSize>& signature,
    const PrivateKey& key, std::span<const std::uint8_t> symbolsDigest, std::string_view magic) {
    const auto signer = key.Public().raw();
    std::vector<std::uint8_t> out;
    out.reserve(payload.size() + runtime::SignedImage::kTrailerSize);
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), signature.begin(), signature.end());
    out.insert(out.end(), signer.begin(), signer.end());
    out.insert(out.end(), symbolsDigest.begin(), symbolsDigest.end());
    AppendLength(out, payload.size());
    // The magic ends the image, so a reader can tell the trailer's version before it has to know
    // the layout.
    out.insert(out.end(), magic.begin(), magic.end());
    return out;
}

}  // namespace

std::vector<std::uint8_t> ImageSigner::Sign(std::span<const std::uint8_t> payload,
                                            std::span<const std::uint8_t> symbols,
                                            const PrivateKey& key) {
    const runtime::Digest symbolsDigest = runtime::Sha256::Of(symbols);
    // The trailer carries symbolsDigest, so this message can be computed again from the image
    // alone, without the symbols.
    const runtime::Digest message =
        runtime::SignedImage::SignedDigest(runtime::Sha256::Of(payload), symbolsDigest);
    return Signed(payload, key.Sign(message), key, symbolsDigest, runtime::SignedImage::kMagicV2);
}

std::vector<std::uint8_t> ImageSigner::SignVersion1(std::span<const std::uint8_t> payload,
                                                    const PrivateKey& key) {
    return Signed(payload, key.Sign(payload), key, {}, runtime::SignedImage::kMagicV1);
}

}  // namespace pipeline
