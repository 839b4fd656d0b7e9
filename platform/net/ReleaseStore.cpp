/*
 * Puts a release's files in place, mends damaged ones and goes back one release, so that a stop
 * midway can be finished later. Install, Repair and RollBack share one pattern: work out the file
 * moves together with the record that will be true afterwards, commit that plan as a journal, then
 * complete it. Recover completes a journal left by an earlier run. New content must lie in the
 * staging folder under its SHA-256 before Install or Repair is called. The parsed record is cached
 * for the whole process, so whatever rewrites it calls Forget first.
 */
#include "net/ReleaseStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "core/File.h"
#include "engine/EngineLog.h"
#include "net/DurableFile.h"
#include "net/FolderHandle.h"
#include "net/InstallJournal.h"
#include "net/NetError.h"
#include "net/ParsedFileCache.h"
#include "net/Sha256.h"

namespace net {
namespace {

using detail::DurableFile;
using detail::FolderHandle;
using detail::InstallJournal;

// The record is read by every update check; parsing its two catalogs is most of a check
// that finds nothing new.
detail::ParsedFileCache<ReleaseState>& Records() {
    static detail::ParsedFileCache<ReleaseState> records;
    return records;
}

// True when the open file has the entry's size and SHA-256, read in blocks.
bool Holds(int fd, const CatalogEntry& entry) {
    struct stat st {};
    // The cheap tests come first: a wrong size is found without hashing, and only a regular file
    // is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != entry.size)
        return false;
    try {
        return Sha256::OfDescriptor(fd, entry.path) == entry.sha256;
    } catch (const core::IoError&) {
        return false;
    }
}

}  // namespace

ReleaseStore::ReleaseStore(std::string root, DeliveryFolders folders)
    : root_(std::move(root)), folders_(std::move(folders)) {
    folders_.Validate();
}

std::string ReleaseStore::BackupPath(const std::string& backup, const std::string& path) const {
    return folders_.state + "/" + backup + "/" + path;
}

// Also finishes a rollback or repair that was cut short, since they use the same journal. The
// result tells whether there was one.
bool ReleaseStore::CompletePendingInstall() {
    auto journal = InstallJournal::Load(root_, folders_);
    if (journal) {
        Records().Forget(StatePath(InstallJournal::kReleaseName));
        journal->Complete(root_, folders_);
    }
    return journal.has_value();
}

bool ReleaseStore::Recover() {
    bool completed = CompletePendingInstall();
    try {
        FolderHandle state = FolderHandle(root_).Folder(folders_.state);
        for (const auto& name : state.Names()) {
            if (name.find(".tmp-") != std::string::npos)
                state.RemoveFile(name);
        }
    } catch (const detail::LinkRefused& e) {
        throw InstallError("cannot recover the delivery's state: " + e.message());
    } catch (const core::IoError&) {
        // No state folder yet, or a temporary file that will go at the next start.
    }
    return completed;
}

ReleaseState ReleaseStore::State() const {
    // The record is checked against the release folders as it is parsed.
    std::string folders;
    // The parse result depends on this list, so it goes to the cache along with the record's path:
    // folders A and B give "A/B/".
    for (const auto& folder : folders_.release)
        folders += folder + "/";
    auto state = Records().Get(
        FolderHandle(root_), folders_.state + "/" + InstallJournal::kReleaseName,
        [this](std::string_view text) { return ReleaseState::Parse(text, folders_); }, folders);
    return state ? std::move(*state) : ReleaseState{};
}

void ReleaseStore::Save(const ReleaseState& state) const {
    try {
        // Forgotten before the write, so that even a write that fails leaves no stale copy in the
        // cache.
        Records().Forget(StatePath(InstallJournal::kReleaseName));
        DurableFile::WriteAtomically(root_, folders_.state + "/" + InstallJournal::kReleaseName,
                                     state.ToJson());
    } catch (const core::Error& e) {
        throw InstallError("cannot write the release record: " + e.message());
    }
}

std::string ReleaseStore::StatePath(std::string_view name) const {
    return core::Path::Combine(root_, folders_.state, name);
}

std::string ReleaseStore::StagingFolder() const {
    return StatePath("staging");
}

std::string ReleaseStore::StagedPath(std::string_view sha256) const {
    return core::Path::Combine(root_, StagedFile(sha256));
}

// Relative to the root, as FolderHandle takes it; StagedPath puts the root in front. Naming by
// hash lets files with equal content share one staged copy.
std::string ReleaseStore::StagedFile(std::string_view sha256) const {
    return folders_.state + "/staging/" + std::string(sha256);
}

std::string ReleaseStore::LivePath(std::string_view persistentPath) const {
    return core::Path::Combine(root_, persistentPath);
}

bool ReleaseStore::HasInstalled(const CatalogEntry& entry) const {
    try {
        auto fd = FolderHandle(root_).OpenFile(entry.path, O_RDONLY);
        return fd && Holds(fd->get(), entry);
    } catch (const core::IoError&) {
        return false;  // a link is refused (and warned about) when the install meets it
    }
}

bool ReleaseStore::JournalWaiting() const {
    try {
        return FolderHandle(root_).Exists(folders_.state + "/" + InstallJournal::kJournalName);
    } catch (const core::Error&) {
        return true;  // unknown: keep what a journal may complete from
    }
}

void ReleaseStore::DiscardStaging() const {
    try {
        FolderHandle(root_).RemoveTree(folders_.state + "/staging");
    } catch (const core::Error&) {
        // What is left takes room only; the next install discards it.
    }
}

// Returns the paths that changed, removed files included. Paths in `installed` are taken as right
// and skipped without being hashed. An exception while planning leaves the installed release as it
// was, since live files move only when the journal is completed.
std::vector<std::string> ReleaseStore::Install(const Catalog& catalog,
                                               const std::set<std::string>& installed) {
    ReleaseState state = State();
    InstallJournal journal;
    ReleaseState& target = journal.target;
    target.installed = catalog;
    target.canRollBack = true;
    target.previous = state.installed;
    // Also names the backup: after generation 4 this is 5 and the folder is backup-5, so it does
    // not clash with the backup still in use.
    target.generation = state.generation + 1;
    target.backup = "backup-" + std::to_string(target.generation);
    target.refused = state.refused;
    target.unreportedRollback = state.unreportedRollback;
    target.highestRelease = std::max(state.highestRelease, catalog.number());

    std::vector<std::string> changed;
    std::optional<FolderHandle> persistent;
    auto backUp = [&](const std::string& path) {
        // A file that was not there gets no backup; RollBack knows it by its absence from backedUp
        // and removes it.
        if (!persistent->Exists(path))
            return;
        journal.moves.push_back({path, BackupPath(target.backup, path), /*keepExisting=*/true});
        target.backedUp.push_back(path);
    };
    // Counts the places each staged hash goes to. A hash found here has passed StagedMatches, so
    // it is not hashed twice.
    std::map<std::string, int> uses;
    std::vector<std::string> refused;
    try {
        persistent.emplace(root_);
        for (const auto& entry : catalog.files()) {
            // Files that are already right are neither moved nor recorded, so a later rollback
            // leaves them alone.
            if (installed.count(entry.path) || HasInstalled(entry))
                continue;
            std::string staged = folders_.state + "/staging/" + entry.sha256;
            if (std::count(refused.begin(), refused.end(), entry.sha256))
                continue;
            if (!uses.count(entry.sha256) && !StagedMatches(entry)) {
                refused.push_back(entry.sha256);
                continue;
            }
            // With three entries of hash h, the first takes "h" and the others "h.1" and "h.2".
            // The links are made now because completing the journal moves "h" away.
            if (int use = uses[entry.sha256]++; use > 0) {
                // One staged file cannot be moved to two places: the others get links.
                std::string extra = staged + "." + std::to_string(use);
                persistent->RemoveFile(extra);
                persistent->HardLink(staged, extra);
                staged = extra;
            }
            if (persistent->KindOf(staged) != FolderHandle::Kind::File)
                throw InstallError(entry.path + " was not staged");
            // Listed before the new file's move, or the backup would hold the new file.
            backUp(entry.path);
            journal.moves.push_back({staged, entry.path, /*keepExisting=*/false});
            target.placed.push_back(entry.path);
            changed.push_back(entry.path);
        }
        if (state.installed) {
            for (const auto& old : state.installed->files()) {
                if (!catalog.Find(old.path) && persistent->Exists(old.path)) {
                    backUp(old.path);
                    changed.push_back(old.path);
                }
            }
        }
        // The journal will name these files and links, so their folder is synced before the
        // commit.
        if (!uses.empty())
            persistent->Sync(folders_.state + "/staging");
    } catch (const core::IoError& e) {
        throw InstallError("cannot prepare the install: " + e.message());
    }
    if (!refused.empty())
        throw StagedFileError(std::to_string(refused.size()) +
                                  " staged files did not match the catalog and were removed",
                              refused);
    // One step back is kept: the older backup goes once the new one is made.
    if (!state.backup.empty())
        journal.discard.push_back(folders_.state + "/" + state.backup);
    journal.discard.push_back(folders_.state + "/staging");
    Records().Forget(StatePath(InstallJournal::kReleaseName));
    // Committed before the first move: a stop after this is finished by CompletePendingInstall,
    // while moves without a journal would leave a mix of two releases and no plan to finish from.
    journal.Commit(root_, folders_);
    journal.Complete(root_, folders_);
    return changed;
}

// Returns the version being left, not the one restored. Example: the old release had a and b, the
// new one has a changed b and a new c. Install backed up a and b and placed b and c, so this moves
// a and b back and removes c.
std::string ReleaseStore::RollBack() {
    ReleaseState state = State();
    if (!state.canRollBack)
        throw InstallError("no release to roll back to");
    InstallJournal journal;
    ReleaseState& target = journal.target;
    // The previous release, backup and path lists of the new record stay unset, so the restored
    // release has nothing further to go back to.
    target.installed = state.previous;
    // Goes up here too, from 5 to 6, so a mark from before the rollback does not match.
    target.generation = state.generation + 1;
    target.refused = state.refused;
    target.refused.push_back(state.InstalledId());
    target.unreportedRollback = state.InstalledVersion();
    target.highestRelease = state.highestRelease;
    std::set<std::string> backedUp(state.backedUp.begin(), state.backedUp.end());
    for (const auto& path : state.backedUp)
        journal.moves.push_back({BackupPath(state.backup, path), path, /*keepExisting=*/false});
    for (const auto& path : state.placed) {
        if (!backedUp.count(path))
            journal.removals.push_back(path);
    }
    journal.discard.push_back(folders_.state + "/" + state.backup);
    Records().Forget(StatePath(InstallJournal::kReleaseName));
    journal.Commit(root_, folders_);
    journal.Complete(root_, folders_);
    return state.InstalledVersion();
}

// True for a missing copy as well; the KindOf test in the callers then reports it. A copy that
// fails is removed, so its name is free for a new download.
bool ReleaseStore::StagedMatches(const CatalogEntry& entry) const {
    const std::string staged = StagedFile(entry.sha256);
    FolderHandle persistent(root_);
    bool matches = false;
    try {
        auto fd = persistent.OpenFile(staged, O_RDONLY);
        if (!fd)
            return true;  // nothing staged: the caller says so
        matches = Holds(fd->get(), entry);
    } catch (const detail::LinkRefused&) {
        // A link in the way is no bad copy to delete, so the caller gets the error.
        throw;
    } catch (const core::IoError&) {
    }
    if (!matches) {
        persistent.RemoveFile(staged);
        engine::EngineLog::Warning("[HotUpdate] The staged copy of " + entry.path +
                                   " does not match the catalog; removed");
    }
    return matches;
}

void ReleaseStore::Repair(const std::vector<CatalogEntry>& damaged) {
    InstallJournal journal;
    // The record stays as it is, generation and backup included, so the release can still be
    // rolled back after a repair.
    journal.target = State();
    std::map<std::string, int> uses;
    std::vector<std::string> refused;
    std::optional<FolderHandle> persistent;
    try {
        persistent.emplace(root_);
        for (const auto& entry : damaged) {
            if (std::count(refused.begin(), refused.end(), entry.sha256))
                continue;
            std::string staged = folders_.state + "/staging/" + entry.sha256;
            if (!uses.count(entry.sha256) && !StagedMatches(entry)) {
                refused.push_back(entry.sha256);
                continue;
            }
            if (persistent->KindOf(staged) != FolderHandle::Kind::File)
                throw InstallError(entry.path + " was not staged");
            if (int use = uses[entry.sha256]++; use > 0) {
                std::string extra = staged + "." + std::to_string(use);
                persistent->RemoveFile(extra);
                persistent->HardLink(staged, extra);
                staged = extra;
            }
            // The damaged copy is replaced, not backed up: the backup keeps the release before.
            journal.moves.push_back({staged, entry.path, /*keepExisting=*/false});
        }
        if (!uses.empty())
            persistent->Sync(folders_.state + "/staging");
    } catch (const core::IoError& e) {
        throw InstallError("cannot prepare the repair: " + e.message());
    }
    if (!refused.empty())
        throw StagedFileError(std::to_string(refused.size()) +
                                  " staged files did not match the catalog and were removed",
                              refused);
    // The backup is not discarded here, because the record still points to it.
    journal.discard.push_back(folders_.state + "/staging");
    Records().Forget(StatePath(InstallJournal::kReleaseName));
    journal.Commit(root_, folders_);
    journal.Complete(root_, folders_);
}

}  // namespace net
