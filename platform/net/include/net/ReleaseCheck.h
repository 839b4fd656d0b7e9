// net::ReleaseCheck: hashes the installed release's files against its record at start-up, and
// repairs a damaged one from the server or, failing that, rolls the whole release back.
//
// A check is due at the first start after an install or rollback (the record's generation has
// not been checked yet) and at a start that follows a failed one. Each installed file is
// hashed (size, then SHA-256, streamed); a file that does not match is fetched again by its
// hash ("<url>/files/<SHA-256>") into staging, verified and put in place through the journal
// as a repair, which leaves the backup of the release before untouched. With no update URL, or
// when the repair fails, the installed release is rolled back. Every damaged file and what
// was done about it is a warning on the engine log. Run() blocks; it reads and writes the
// release folders, so nothing may read them while it runs (the player runs it on a worker
// before the boot scene opens). One check per persistent folder at a time.
//
//   net::ReleaseCheck check(persistent, folders);
//   if (check.Due(starts.PreviousStartFailed()))
//       auto outcome = check.Run(updateUrl);   // on a worker thread
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/Catalog.h"
#include "net/DeliveryFolders.h"
#include "net/RetryPolicy.h"

namespace net {

struct ReleaseCheckOutcome {
    enum class Kind {
        Intact,      // nothing installed, or every file matched
        Repaired,    // damaged files were fetched again; the release is whole
        RolledBack,  // the release before (or the package's own content) is back
        Failed       // damaged, and neither repaired nor rolled back (said on the log)
    };
    Kind kind = Kind::Intact;
    // Persistent paths of the files that did not match.
    std::vector<std::string> damaged;
    std::size_t filesChecked = 0;
    std::uint64_t bytesChecked = 0;
    double seconds = 0;
};

class ReleaseCheck {
  public:
    // Throws NetError for folders that fail DeliveryFolders::Validate().
    ReleaseCheck(std::string root, DeliveryFolders folders);

    // Whether this start checks: something is installed, and its generation was not checked
    // yet or the start before this one failed.
    bool Due(bool previousStartFailed) const;
    // Checks, and repairs through `updateUrl` (rolls back without one); `caFile` as for the
    // update check. Throws nothing for a damaged file; a failure to read the record is logged
    // and reported as Failed.
    ReleaseCheckOutcome Run(const std::optional<std::string>& updateUrl,
                            const RetryPolicy& retry = {}, const std::string& caFile = "") const;

    // Implementation.
  private:
    void MarkChecked() const;
    bool Fetch(const std::string& url, const RetryPolicy& retry, const std::string& caFile,
               const std::vector<CatalogEntry>& damaged) const;

    std::string root_;
    DeliveryFolders folders_;
};

}  // namespace net
