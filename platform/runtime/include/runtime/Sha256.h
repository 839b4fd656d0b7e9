// runtime::Sha256: SHA-256 digests through libcrypto, which uses the CPU's SHA instructions
// where there are any (SHA-NI on x86-64, the ARMv8 crypto extension on phones). Thread-safe.
//
//   runtime::Digest d = runtime::Sha256::Of(bytes);
//   runtime::Sha256 h; h.Add(a); h.Add(b); runtime::Digest both = h.Finish();
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

struct evp_md_ctx_st;

namespace runtime {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
  public:
    // Throws RuntimeError when libcrypto cannot hash.
    static Digest Of(std::span<const std::uint8_t> bytes);
    // The first `bytes` of a digest in hex, for messages.
    static std::string Hex(const Digest& digest, std::size_t bytes = 8);

    Sha256();
    void Add(std::span<const std::uint8_t> bytes);
    // Ends the digest; the object hashes nothing more.
    Digest Finish();

    // Implementation.
  private:
    struct Free {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

}  // namespace runtime
