// net::detail::InstallJournal: the moves that turn the persistent folder from one release into
// another, written down durably before the first of them is made.
//
// Every step can be made again after a crash with the same result: a move happens only while
// its source is there (and, for a backup, while its target is not), a removal only while its
// file is there. No link below the persistent folder is followed: one on a journal's path
// refuses Commit(), before anything moved. Complete() makes the moves, removes any release folder
// that is left empty (an empty folder would hide the package's), syncs the folders, and then the
// journal itself becomes the release record by one rename. Both files lie in the state folder.
// Moves need no free space, so a full disk can only stop Commit(), before anything moved. Paths are
// relative to the persistent folder. Not thread-safe; one installer per persistent folder.
//
//   journal.Commit(root, folders);     // from here on, the new release will be there
//   journal.Complete(root, folders);
//   if (auto left = net::detail::InstallJournal::Load(root, folders))   // at start-up
//       left->Complete(root, folders);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/ReleaseState.h"

namespace net::detail {

struct JournalMove {
    std::string from;
    std::string to;
    // A backup: made only while nothing is at `to` yet.
    bool keepExisting = false;
};

class InstallJournal {
  public:
    static constexpr const char* kJournalName = "journal.json";
    static constexpr const char* kReleaseName = "release.json";

    ReleaseState target;
    std::vector<JournalMove> moves;
    std::vector<std::string> removals;
    // Folders deleted once the release record is in place (the old backup, staged leftovers).
    std::vector<std::string> discard;

    // Throws InstallError (a full disk says so); then nothing has moved.
    void Commit(const std::string& root, const DeliveryFolders& folders) const;
    // Throws InstallError when a move fails; the journal stays for the next start.
    void Complete(const std::string& root, const DeliveryFolders& folders) const;

    // The journal an interrupted install left, if any. Throws CatalogError for a damaged one,
    // InstallError for one that cannot be read (a link on the way).
    static std::optional<InstallJournal> Load(const std::string& root,
                                              const DeliveryFolders& folders);
    // The journal's text form. Throws CatalogError, as Load().
    static InstallJournal Parse(std::string_view text, const DeliveryFolders& folders);
};

}  // namespace net::detail
