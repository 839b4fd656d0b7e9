// net::ReleaseState: what the persistent folder holds, as the installer recorded it.
//
// The installed release (none: the package's own content is what boots), the release a
// rollback would restore (`previous`, only when `canRollBack`; none there means the package's
// own content), the backup folder that holds the files the installed release replaced, the
// releases that were rolled back (never installed again) and a rollback not yet reported to
// the game, and the highest release number ever installed (a catalog must exceed it, so
// neither an older release nor a rolled-back one comes back). A value type; the text form is
// the installer's own file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/Catalog.h"

namespace net {

struct ReleaseState {
    std::optional<Catalog> installed;
    bool canRollBack = false;
    std::optional<Catalog> previous;
    // Folder (under the state folder) holding what the installed release replaced, by path.
    std::string backup;
    std::vector<std::string> backedUp;
    // Paths the installed release put in place (a rollback removes those it did not back up).
    std::vector<std::string> placed;
    int generation = 0;
    std::vector<std::string> refused;
    std::optional<std::string> unreportedRollback;
    std::uint64_t highestRelease = 0;

    std::string InstalledVersion() const;
    std::string InstalledId() const;

    std::string ToJson() const;
    // Throws CatalogError for a text this installer did not write, or one that names a path
    // outside `folders`.
    static ReleaseState Parse(std::string_view text, const DeliveryFolders& folders);
};

}  // namespace net
