// net::Signatures: what a document's signatures must meet (a role: its keys and how many of
// them must sign) and the signature file that carries several signatures of one text.
//
//   {"format":1,"root":2,"signatures":[{"keyid":"<16 hex>","sig":"<128 hex>"}, ...]}
//
// A catalog's signature file, served as "signatures/<SHA-256 of the catalog>.sig", holds
// Ed25519 signatures of the catalog's exact bytes and, when the release is made under a root,
// that root's version (so a device knows to fetch the newer roots first). A key id is the
// runtime's short name of a key (PublicKey::Id()); it only picks which key to try, and each
// key of a role counts once however many entries name it. Value types; thread-safe.
//
//   auto file = net::SignatureFile::Parse(text);               // throws CatalogError
//   file.RequireThreshold(message, root.releases(), "catalog");
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/PublicKey.h"

namespace net {

struct TrustRole {
    std::vector<runtime::PublicKey> keys;
    int threshold = 1;

    bool operator==(const TrustRole&) const = default;
};

struct Signature {
    std::string keyId;
    std::array<std::uint8_t, runtime::PublicKey::kSignatureSize> bytes{};

    bool operator==(const Signature&) const = default;
};

class SignatureFile {
  public:
    static constexpr int kFormat = 1;
    static constexpr std::size_t kMaxBytes = 16 * 1024;
    static constexpr std::size_t kMaxSignatures = 32;

    // Throws CatalogError naming the fault.
    static SignatureFile Parse(std::string_view text);
    std::string ToJson() const;

    // The distinct keys of `role` that signed `message` here.
    int CountValid(std::span<const std::uint8_t> message, const TrustRole& role) const;
    // Throws CatalogError ("the catalog is signed by 1 of the 2 release keys it needs") unless
    // the role's threshold is met. `what` and `roleName` only word the message.
    void RequireThreshold(std::string_view message, const TrustRole& role, std::string_view what,
                          std::string_view roleName) const;

    std::optional<std::uint64_t> root;
    std::vector<Signature> signatures;
};

}  // namespace net
