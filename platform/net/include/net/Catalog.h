// net::Catalog: one release as the server describes it: its version and, per file, the path
// it takes under the persistent folder, its size and its SHA-256.
//
//   {"format":1,"version":"1.2.0","files":[
//       {"path":"AssetbundlesCache/scenes_core","sha256":"<64 hex>","size":1234}]}
//
// The text is signed as it is (Ed25519 over its exact bytes); FromSigned() checks the
// signature against the trusted keys before it reads a byte of it. Paths are exactly one of
// the release folders it is given, "/", and a plain name, so no catalog can name a file
// outside them. A value type; thread-safe.
//
//   auto catalog = net::Catalog::FromSigned(text, signature, trustedKeys, folders);
//   for (const auto& file : catalog.files()) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ReadLimits.h"
#include "net/DeliveryFolders.h"
#include "runtime/PublicKey.h"

namespace net {

struct CatalogEntry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;

    bool operator==(const CatalogEntry&) const = default;
};

class Catalog {
  public:
    static constexpr int kFormat = 1;
    static constexpr std::size_t kMaxBytes = core::ReadLimits::kCatalog.bytes;

    Catalog() = default;
    // Throws CatalogError naming the fault (an entry's path outside `folders`, a bad hash, a
    // duplicate).
    Catalog(std::string version, std::vector<CatalogEntry> files, const DeliveryFolders& folders);

    // Throws CatalogError: a signature that no trusted key made, or then a bad text.
    static Catalog FromSigned(std::string_view text, std::span<const std::uint8_t> signature,
                              const std::vector<runtime::PublicKey>& trustedKeys,
                              const DeliveryFolders& folders);
    // The text without a signature check: for the installer's own records only. Throws
    // CatalogError, also for a format newer than this reader's.
    static Catalog Parse(std::string_view text, const DeliveryFolders& folders);

    // Canonical text: the same catalog gives the same bytes.
    std::string ToJson() const;
    // SHA-256 of ToJson(): what names this release and its signature file.
    std::string Id() const;

    const std::string& version() const { return version_; }
    const std::vector<CatalogEntry>& files() const { return files_; }
    const CatalogEntry* Find(std::string_view path) const;
    std::uint64_t TotalBytes() const;

    // Implementation.
  private:
    std::string version_;
    std::vector<CatalogEntry> files_;
};

}  // namespace net
