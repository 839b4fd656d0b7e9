#include "runtime/PublicKey.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "core/File.h"
#include "runtime/RuntimeError.h"

namespace runtime {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

Key RawKey(const std::array<std::uint8_t, PublicKey::kSize>& raw) {
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
    if (!key)
        throw SignatureError("libcrypto refused an Ed25519 public key");
    return key;
}

}  // namespace

PublicKey PublicKey::FromBytes(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, kSize> raw{};
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.find("-----BEGIN PUBLIC KEY-----") == std::string_view::npos) {
        if (bytes.size() != kSize)
            throw SignatureError("not an Ed25519 public key: neither PEM nor 32 raw bytes (" +
                                 std::to_string(bytes.size()) + " bytes)");
        std::copy(bytes.begin(), bytes.end(), raw.begin());
        return PublicKey(raw);
    }
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    Key key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        throw SignatureError("PEM text holds no Ed25519 public key");
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &length) != 1 || length != kSize)
        throw SignatureError("cannot read the raw Ed25519 public key");
    return PublicKey(raw);
}

PublicKey PublicKey::FromFile(std::string_view path) {
    auto bytes = core::File::ReadAllBytes(path);
    try {
        return FromBytes(bytes);
    } catch (const SignatureError& e) {
        throw SignatureError(std::string(path) + ": " + e.message());
    }
}

std::string PublicKey::ToPem() const {
    auto key = RawKey(raw_);
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1)
        throw SignatureError("cannot write the public key as PEM");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

bool PublicKey::Verify(std::span<const std::uint8_t> message,
                       std::span<const std::uint8_t> signature) const {
    if (signature.size() != kSignatureSize)
        return false;
    auto key = RawKey(raw_);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        throw SignatureError("libcrypto cannot start an Ed25519 verification");
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

std::string PublicKey::Id() const {
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (std::size_t i = 0; i < 8; ++i) {
        id += digits[raw_[i] >> 4];
        id += digits[raw_[i] & 15];
    }
    return id;
}

}  // namespace runtime
