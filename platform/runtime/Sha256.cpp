/*
 * Computes SHA-256 through libcrypto's EVP interface, either in one call with Of or piecewise,
 * where the constructor starts a context, Add feeds it and Finish closes it. Both ways share one
 * algorithm object, and a failing libcrypto call surfaces as a RuntimeError.
 */
#include "runtime/Sha256.h"

#include <openssl/evp.h>

#include "runtime/RuntimeError.h"

namespace runtime {
namespace {

// Fetched once: a digest started from EVP_sha256() looks the algorithm up in libcrypto's
// provider store every time, and the first look-up loads the provider.
const EVP_MD* Algorithm() {
    static const EVP_MD* const md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
        // A failed fetch falls back to libcrypto's built-in descriptor, so hashing still has an
        // algorithm to start from.
        return fetched ? fetched : EVP_sha256();
    }();
    return md;
}

}  // namespace

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const {
    EVP_MD_CTX_free(ctx);
}

Digest Sha256::Of(std::span<const std::uint8_t> bytes) {
    Digest digest{};
    unsigned length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, Algorithm(), nullptr) != 1)
        throw RuntimeError("libcrypto cannot compute SHA-256");
    return digest;
}

// The count is in digest bytes, not characters: 4 gives eight digits, and a count beyond the
// digest stops at its end.
std::string Sha256::Hex(const Digest& digest, std::size_t bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes && i < digest.size(); ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), Algorithm(), nullptr) != 1)
        throw RuntimeError("libcrypto cannot start SHA-256");
}

void Sha256::Add(std::span<const std::uint8_t> bytes) {
    if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1)
        throw RuntimeError("libcrypto cannot compute SHA-256");
}

// Ends the context, which only the constructor initialises, so one object yields one digest.
Digest Sha256::Finish() {
    Digest digest{};
    unsigned length = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) != 1)
        throw RuntimeError("libcrypto cannot compute SHA-256");
    return digest;
}

}  // namespace runtime
