// pack::Catalogs: release catalogs as a team reads them: from a URL (the folder a release is
// served from), a published folder (aot-pack release's OUT) or a catalog file, and what one
// release changes against another.
//
//   auto before = pack::Catalogs::Read("https://cdn.example.com/game");
//   for (const auto& change : pack::Catalogs::Changes(&before, after)) ...
//
// The catalog is read without its signature check: this is for people, not devices. One thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/Catalog.h"

namespace pack {

struct CatalogChange {
    enum class Kind { Added, Changed, Removed };
    Kind kind = Kind::Added;
    std::string path;
    std::uint64_t oldSize = 0;  // Changed, Removed
    std::uint64_t newSize = 0;  // Added, Changed
};

class Catalogs {
  public:
    // The release folders a catalog may name (those the boot layer reads).
    static net::DeliveryFolders Folders();

    // Whether `where` names a catalog rather than a bundle or an APK: a URL, a folder, or a
    // file whose text starts as JSON does.
    static bool IsCatalog(std::string_view where);
    // Throws core::IoError (no such file, a failed download) or net::CatalogError.
    static net::Catalog Read(std::string_view where);

    // What `after` changes against `before` (none: every file is added), by path.
    static std::vector<CatalogChange> Changes(const net::Catalog* before,
                                              const net::Catalog& after);
    // One line a change: "  added    PATH  (N bytes)", "  changed  PATH  (A -> B bytes)", ...
    static std::string Describe(const CatalogChange& change);
    // The lines of a whole change set, with a last one counting them.
    static std::string DescribeAll(const std::vector<CatalogChange>& changes);
};

}  // namespace pack
