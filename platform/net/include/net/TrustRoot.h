// net::TrustRoot: the root of trust of the delivery: which keys hold each role and how many
// of them must sign, under a version number.
//
//   {"signed":{"format":1,"version":2,"roles":{
//        "root":{"keys":["<64 hex>", ...],"threshold":2},
//        "releases":{"keys":[...],"threshold":1},
//        "modules":{"keys":[...],"threshold":1}}},
//    "signatures":[{"keyid":"<16 hex>","sig":"<128 hex>"}, ...]}
//
// The signatures are Ed25519 over SignedText(), the canonical text of "signed" (what this
// class writes, keys in the order given). A package pins its first root; each later root has
// the next version and is accepted only when signed by a threshold of the previous root's
// root keys and of its own (Next()), so a key that a root drops stops counting. Catalogs must
// be signed by a threshold of the releases keys; modules carry one signature, so the modules
// threshold is always 1. A value type; thread-safe.
//
//   auto root = net::TrustRoot::Pinned(builtinText);     // throws CatalogError
//   root = root.Next(served);                            // version + 1, or throws
//   catalogSignatures.RequireThreshold(text, root.releases(), "the catalog", "release");
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/Signatures.h"

namespace net {

class TrustRoot {
  public:
    static constexpr int kFormat = 1;
    static constexpr std::size_t kMaxBytes = 64 * 1024;
    static constexpr std::size_t kMaxKeys = 16;
    // Where a package pins its root, under its built-in content.
    static constexpr const char* kBuiltinPath = "root.json";

    struct Roles {
        TrustRole root;
        TrustRole releases;
        TrustRole modules;

        bool operator==(const Roles&) const = default;
    };

    // Throws CatalogError: a version of 0, a role without keys, more than kMaxKeys keys or a
    // key twice in a role, a threshold outside 1 to its keys, a modules threshold other than 1.
    TrustRoot(std::uint64_t version, Roles roles);

    // The document's root and signatures, no signature checked. Throws CatalogError.
    struct Document;
    static Document Parse(std::string_view text);
    // A pinned root: also signed by a threshold of its own root keys.
    static TrustRoot Pinned(std::string_view text);
    // The root after this one: version + 1, signed by a threshold of this root's root keys
    // and of its own. Throws CatalogError naming what is missing.
    TrustRoot Next(std::string_view text) const;

    std::uint64_t version() const { return version_; }
    const TrustRole& root() const { return roles_.root; }
    const TrustRole& releases() const { return roles_.releases; }
    const TrustRole& modules() const { return roles_.modules; }

    // The bytes the signatures cover.
    std::string SignedText() const;
    // The whole document.
    std::string ToJson(const std::vector<Signature>& signatures) const;

    bool operator==(const TrustRoot&) const = default;

    // Implementation.
  private:
    std::uint64_t version_;
    Roles roles_;
};

struct TrustRoot::Document {
    TrustRoot root;
    SignatureFile signatures;  // only its signatures are used
};

}  // namespace net
