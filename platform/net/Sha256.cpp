/*
 * Computes SHA-256 digests as lower-case hex, over data fed in pieces or over a whole string, file
 * or descriptor. The constructor starts a digest, Update adds to it, and FinishHex ends it and
 * starts the next, so one object can hash several messages in turn. OfFile opens the path and
 * leaves the reading to OfDescriptor, which feeds blocks to Update.
 */
#include "net/Sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/Error.h"

namespace net {

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const {
    EVP_MD_CTX_free(ctx);
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_)
        throw core::Error("libcrypto cannot make a digest context");
    Reset();
}

void Sha256::Reset() {
    if (EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
        throw core::Error("libcrypto cannot start a SHA-256 digest");
}

void Sha256::Update(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty())
        EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
}

void Sha256::Update(std::string_view bytes) {
    if (!bytes.empty())
        EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
}

std::string Sha256::FinishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    // A finished context takes no more data until it is initialised again; this lets the object be
    // reused.
    Reset();
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: a byte of 171 gives 10 and then 11, written as ab.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

std::string Sha256::OfBytes(std::string_view bytes) {
    Sha256 hash;
    hash.Update(bytes);
    return hash.FinishHex();
}

std::string Sha256::OfFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw core::IoError("cannot read " + path + ": " + std::strerror(errno));
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};
    return OfDescriptor(fd, path);
}

// Reads from the descriptor's current offset to the end and leaves closing to the caller.
std::string Sha256::OfDescriptor(int fd, const std::string& path) {
    Sha256 hash;
    std::vector<std::uint8_t> block(1 << 20);
    for (;;) {
        ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Kept before the message is built, since allocating can change errno.
            const int error = errno;
            throw core::IoError("cannot read " + path + ": " + std::strerror(error));
        }
        if (n == 0)
            return hash.FinishHex();
        hash.Update(std::span(block.data(), static_cast<std::size_t>(n)));
    }
}

}  // namespace net
