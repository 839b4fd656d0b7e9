// net::ReleaseStore: the hot-update side of one persistent folder: its release record, the
// staging folder downloads go to, and the installs and rollbacks that go through the journal.
//
// Everything of its own lives in the state folder it is given (staging, backups, records),
// never inside the release folders the boot layer reads. Install() and RollBack() leave the
// folder holding the whole old release or the whole new one; a crash part way is completed
// by Recover() at the next start. No link below the root is followed: one met there is refused
// with a warning naming it, and the operation fails as others do. Not thread-safe; one store per
// persistent folder at a time.
//
//   net::ReleaseStore store(persistentDataPath, folders);
//   store.Recover();                                    // before the boot scene opens
//   auto changed = store.Install(catalog);              // files staged by the downloader
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "net/Catalog.h"
#include "net/DeliveryFolders.h"
#include "net/ReleaseState.h"

namespace net {

class ReleaseStore {
  public:
    // Throws NetError for folders that fail DeliveryFolders::Validate().
    ReleaseStore(std::string root, DeliveryFolders folders);

    // At start-up: completes an interrupted install or rollback and drops temporary files.
    // Returns true when there was one to complete. Throws InstallError when it cannot.
    bool Recover();
    // Completes an install or rollback whose moves failed earlier in this process; leaves
    // other writers' temporary files alone.
    bool CompletePendingInstall();

    // The record; an empty one (the package's own content) when nothing was installed.
    ReleaseState State() const;
    // Durable replace of the record, for changes that move no file.
    void Save(const ReleaseState& state) const;

    const std::string& root() const { return root_; }
    const DeliveryFolders& folders() const { return folders_; }
    // A file of the delivery's own, in the state folder.
    std::string StatePath(std::string_view name) const;
    std::string StagingFolder() const;
    // Where a verified file of that hash waits to be installed.
    std::string StagedPath(std::string_view sha256) const;
    // The same, relative to the root.
    std::string StagedFile(std::string_view sha256) const;
    std::string LivePath(std::string_view persistentPath) const;
    // True when the installed copy at `entry.path` has the entry's size and SHA-256.
    bool HasInstalled(const CatalogEntry& entry) const;
    // Never fails: what cannot go is left for the next install's discard.
    void DiscardStaging() const;
    // True when an install journal waits to complete (or the state folder cannot be read).
    bool JournalWaiting() const;

    // Makes `catalog` the installed release from the staged files of every entry whose
    // installed copy differs, keeping what it replaces for a rollback. `installed` names the
    // paths already known to hold their entry's content (not hashed again). Every staged file
    // is hashed again before the journal is written: one that does not match is removed and
    // StagedFileError names it, with nothing moved. Returns the paths that changed (put in place
    // or removed). Throws InstallError; the old release then stays.
    std::vector<std::string> Install(const Catalog& catalog,
                                     const std::set<std::string>& installed = {});
    // Restores the release before the installed one (or the package's own content), and
    // refuses the installed one from now on. Returns the rolled-back version. Throws
    // InstallError; the caller must check CanRollBack() first.
    std::string RollBack();
    // Puts the staged copies of `damaged` (entries of the installed release whose installed
    // copy no longer matches) in their place through the journal, as a repair: the record, the
    // backup and what a rollback restores stay as they are. Staged files are checked as for
    // Install. Throws InstallError (StagedFileError for a staged file that does not match).
    void Repair(const std::vector<CatalogEntry>& damaged);

    // Implementation.
  private:
    // Relative to the root, as the journal records it.
    std::string BackupPath(const std::string& backup, const std::string& path) const;
    // Size and SHA-256 of the staged copy of `entry`, streamed; a copy that differs is removed
    // (with a warning naming it) and false returned.
    bool StagedMatches(const CatalogEntry& entry) const;

    std::string root_;
    DeliveryFolders folders_;
};

}  // namespace net
