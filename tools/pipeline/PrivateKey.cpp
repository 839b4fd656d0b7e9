/*
 * Makes, loads, saves and uses Ed25519 private keys through libcrypto. Generate() and FromPem()
 * hand the raw key to a PrivateKey, which owns it from then on and releases it through Free.
 * libcrypto's failures become SignatureError, and the small deleters free its helper objects when
 * a throw leaves the method too.
 */
#include "pipeline/PrivateKey.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/File.h"
#include "runtime/RuntimeError.h"

namespace pipeline {

using runtime::PublicKey;
using runtime::SignatureError;
namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

void PrivateKey::Free::operator()(evp_pkey_st* key) const {
    EVP_PKEY_free(key);
}

PrivateKey PrivateKey::Generate() {
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    // Must start as null: EVP_PKEY_keygen() then allocates the key itself.
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
        throw SignatureError("libcrypto cannot generate an Ed25519 key");
    return PrivateKey(key);
}

PrivateKey PrivateKey::FromPem(std::string_view pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    // Takes ownership before the checks, so a key of another type, such as RSA, is freed when the
    // throw leaves.
    PrivateKey result(key);
    if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519)
        throw SignatureError("PEM text holds no Ed25519 private key");
    return result;
}

PrivateKey PrivateKey::FromFile(std::string_view path) {
    // Puts the path in front of a bad key's message; an error of another type from reading the
    // file passes through unchanged.
    try {
        return FromPem(core::File::ReadAllText(path));
    } catch (const SignatureError& e) {
        throw SignatureError(std::string(path) + ": " + e.message());
    }
}

// No cipher is passed, so the PEM text holds the key unencrypted.
std::string PrivateKey::ToPem() const {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw SignatureError("cannot write the private key as PEM");
    char* data = nullptr;
    // `data` points into the BIO's own memory, so the text is copied out before `bio` is freed.
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

PublicKey PrivateKey::Public() const {
    std::array<std::uint8_t, PublicKey::kSize> raw{};
    // Goes in as the buffer's size and comes back as the bytes written, which must fill the buffer
    // exactly.
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length) != 1 || length != raw.size())
        throw SignatureError("cannot read the public half of the key");
    return PublicKey::FromRaw(raw);
}

std::array<std::uint8_t, PublicKey::kSignatureSize> PrivateKey::Sign(
    std::span<const std::uint8_t> message) const {
    std::array<std::uint8_t, PublicKey::kSignatureSize> signature{};
    std::size_t length = signature.size();
    // Ed25519 does its own hashing, so no digest is named and the message goes in whole, in one
    // call. The same key and message give the same signature.
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
        length != signature.size())
        throw SignatureError("libcrypto cannot sign");
    return signature;
}

}  // namespace pipeline
