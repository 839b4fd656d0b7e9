// pack::ReleasePatches: the patches a new release in OUT offers devices that hold a file of
// one of the last releases published there.
//
// OUT keeps every release's catalog as OUT/catalogs/<number>.json (and the newest as
// catalog.json) and every file under its hash, so the copy a device may hold is
// OUT/files/<its SHA-256>. For each file of the new release that differs from its copy in one
// of the last `count` releases, a patch from that copy is made (pipeline::PatchMaker, several
// side by side), kept when it is at most `maxShare` of the file, written as
// OUT/files/<patch SHA-256> and listed in the file's entry. One thread calls.
//
//   auto earlier = pack::ReleasePatches::Earlier(out, folders, 2);
//   auto made = pack::ReleasePatches::Make(out, earlier, files, entries, 0.6);
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "net/Catalog.h"

namespace pack {

class ReleasePatches {
  public:
    struct Made {
        std::size_t patches = 0;
        std::uint64_t patchBytes = 0;
        // Of the files patched, their whole size.
        std::uint64_t fileBytes = 0;
        std::size_t leftOut = 0;
    };

    // Up to `count` of the releases in `out`, newest first. Throws net::CatalogError.
    static std::vector<net::Catalog> Earlier(std::string_view out,
                                             const net::DeliveryFolders& folders,
                                             std::size_t count);
    // Fills entries[i].patches for files[i], newest base first. Throws core::IoError.
    static Made Make(std::string_view out, const std::vector<net::Catalog>& earlier,
                     const std::vector<std::filesystem::path>& files,
                     std::vector<net::CatalogEntry>& entries, double maxShare);
    // Keeps `text`, release `number`'s catalog, for the releases after it.
    static void Keep(std::string_view out, std::uint64_t number, std::string_view text);
};

}  // namespace pack
