#include "runtime/SignedImage.h"

#include <algorithm>
#include <cstring>

#include "core/Trace.h"
#include "runtime/RuntimeError.h"

namespace runtime {
namespace {

constexpr char kMagic[8] = {'A', 'O', 'T', 'S', 'I', 'G', 'N', '1'};

}  // namespace

SignedImage SignedImage::Parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kTrailerSize ||
        std::memcmp(bytes.data() + bytes.size() - sizeof kMagic, kMagic, sizeof kMagic) != 0)
        return SignedImage(bytes, std::nullopt);
    const std::uint8_t* t = bytes.data() + bytes.size() - kTrailerSize;
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i)
        length = (length << 8) | t[96 + i];
    const std::size_t payloadSize = bytes.size() - kTrailerSize;
    if (length != payloadSize)
        throw BadImageError("signature trailer names a payload of " + std::to_string(length) +
                            " bytes, but " + std::to_string(payloadSize) + " precede it");
    SignatureTrailer trailer{{}, PublicKey::FromRaw({})};
    std::copy(t, t + 64, trailer.signature.begin());
    std::array<std::uint8_t, PublicKey::kSize> signer{};
    std::copy(t + 64, t + 96, signer.begin());
    trailer.signer = PublicKey::FromRaw(signer);
    return SignedImage(bytes.first(payloadSize), std::move(trailer));
}

std::vector<std::uint8_t> SignedImage::Sign(std::span<const std::uint8_t> payload,
                                            const PrivateKey& key) {
    auto signature = key.Sign(payload);
    auto signer = key.Public().raw();
    std::vector<std::uint8_t> out;
    out.reserve(payload.size() + kTrailerSize);
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), signature.begin(), signature.end());
    out.insert(out.end(), signer.begin(), signer.end());
    std::uint64_t length = payload.size();
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    out.insert(out.end(), kMagic, kMagic + sizeof kMagic);
    return out;
}

void SignedImage::Verify(std::span<const PublicKey> trusted) const {
    core::TraceSpan span("signature check");
    if (!trailer_)
        throw SignatureError("module image is not signed");
    if (trusted.empty())
        throw SignatureError("no trusted keys are configured, so no signed module is accepted");
    if (std::find(trusted.begin(), trusted.end(), trailer_->signer) == trusted.end())
        throw SignatureError("module image is signed by a key that is not trusted (key " +
                             trailer_->signer.Id() + "...)");
    if (!trailer_->signer.Verify(payload_, trailer_->signature))
        throw SignatureError("module image signature does not verify: the image was altered");
}

}  // namespace runtime
