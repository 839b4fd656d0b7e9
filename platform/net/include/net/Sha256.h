// net::Sha256: an incremental SHA-256 (libcrypto, so the CPU's SHA instructions are used).
//
// Owns its digest context; move-only; one thread at a time.
//
//   net::Sha256 hash;
//   hash.Update(bytes);
//   std::string hex = hash.FinishHex();       // 64 lower-case hex digits
//   std::string file = net::Sha256::OfFile(path);
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace net {

class Sha256 {
  public:
    Sha256();

    void Update(std::span<const std::uint8_t> bytes);
    void Update(std::string_view bytes);
    // The digest as hex; the hasher starts over afterwards.
    std::string FinishHex();

    static std::string OfBytes(std::string_view bytes);
    // Hex digest of a file's content, read in large blocks. Throws core::IoError.
    static std::string OfFile(const std::string& path);
    // The same for a file open at `fd` (read from where it stands); `path` names it in errors.
    static std::string OfDescriptor(int fd, const std::string& path);

    // Implementation.
  private:
    struct Free {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    void Reset();
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

}  // namespace net
