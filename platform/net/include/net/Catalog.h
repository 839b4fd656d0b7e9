// net::Catalog: one release as the server describes it: its version, its release number, when
// it expires and, per file, the path it takes under the persistent folder, its size and its
// SHA-256, and the patches that make it from files of earlier releases.
//
//   {"expires":"2027-01-31T20:02:08Z","files":[
//       {"path":"AssetbundlesCache/scenes_core","sha256":"<64 hex>","size":1234,
//        "patches":[{"base":"<64 hex>","sha256":"<64 hex>","size":210}]}],
//    "format":2,"release":7,"version":"1.2.0"}
//
// A patch is a zstd frame that decodes, with the file whose SHA-256 is `base` as its prefix,
// to the entry's bytes; it is served like every file, under its own SHA-256. Readers that
// know no patches skip the field, so the format stays 2; a catalog without patches has the
// bytes (and the Id) it had before patches existed.
//
// The release number only grows from one release to the next: a device installs a catalog
// only when its number is above every one it installed, so an older catalog served again is
// refused. Past its expiry a catalog is not installed, so a server that stopped publishing
// is seen. The text is signed as it is (Ed25519 over its exact bytes, by a threshold of the
// release keys); FromSigned() checks the signatures before it reads a byte of it. Paths are
// exactly one of the release folders it is given, "/", and a plain name, so no catalog can
// name a file outside them. Format 1 (no release number, no expiry) is read from the
// installer's own records only. A value type; thread-safe.
//
//   auto catalog = net::Catalog::FromSigned(text, signatures, root.releases(), folders);
//   for (const auto& file : catalog.files()) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ReadLimits.h"
#include "net/DeliveryFolders.h"
#include "net/Signatures.h"

namespace net {

struct CatalogPatch {
    // SHA-256 of the file the patch starts from.
    std::string base;
    // SHA-256 and size of the patch itself.
    std::string sha256;
    std::uint64_t size = 0;

    bool operator==(const CatalogPatch&) const = default;
};

struct CatalogEntry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    // At most Catalog::kMaxPatches, each from another base, each smaller than the file.
    std::vector<CatalogPatch> patches = {};

    bool operator==(const CatalogEntry&) const = default;
};

class Catalog {
  public:
    static constexpr int kFormat = 2;
    static constexpr std::size_t kMaxBytes = core::ReadLimits::kCatalog.bytes;
    static constexpr std::size_t kMaxPatches = 8;

    // The release as published.
    struct Release {
        std::string version;
        // From 1; 0 only for a record of a catalog from before release numbers.
        std::uint64_t number = 0;
        // Seconds since 1970 (UTC); none only for such a record.
        std::optional<std::int64_t> expires;
    };

    Catalog() = default;
    // Throws CatalogError naming the fault (an entry's path outside `folders`, a bad hash, a
    // duplicate, a patch not smaller than its file or one base patched twice).
    Catalog(Release release, std::vector<CatalogEntry> files, const DeliveryFolders& folders);
    Catalog(std::string version, std::vector<CatalogEntry> files, const DeliveryFolders& folders)
        : Catalog(Release{std::move(version), 0, std::nullopt}, std::move(files), folders) {}

    // Throws CatalogError: signatures that do not meet the role's threshold, or then a bad
    // text, or one without a release number or an expiry.
    static Catalog FromSigned(std::string_view text, const SignatureFile& signatures,
                              const TrustRole& releaseKeys, const DeliveryFolders& folders);
    // The text without a signature check: for the installer's own records only. Throws
    // CatalogError, also for a format newer than this reader's.
    static Catalog Parse(std::string_view text, const DeliveryFolders& folders);

    // Canonical text: the same catalog gives the same bytes.
    std::string ToJson() const;
    // SHA-256 of ToJson(): what names this release and its signature file.
    const std::string& Id() const { return id_; }

    const std::string& version() const { return release_.version; }
    std::uint64_t number() const { return release_.number; }
    const std::optional<std::int64_t>& expires() const { return release_.expires; }
    bool ExpiredAt(std::int64_t now) const { return release_.expires && now >= *release_.expires; }
    // "1.2 (release 7)", for messages.
    std::string Name() const;
    const std::vector<CatalogEntry>& files() const { return files_; }
    const CatalogEntry* Find(std::string_view path) const;
    std::uint64_t TotalBytes() const;

    // Implementation.
  private:
    Release release_;
    std::vector<CatalogEntry> files_;
    std::string id_;
};

}  // namespace net
