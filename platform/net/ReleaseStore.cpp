#include "net/ReleaseStore.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "core/File.h"
#include "engine/EngineLog.h"
#include "net/DurableFile.h"
#include "net/InstallJournal.h"
#include "net/NetError.h"
#include "net/ParsedFileCache.h"
#include "net/Sha256.h"

namespace net {
namespace {

using detail::DurableFile;
using detail::InstallJournal;

namespace fs = std::filesystem;

// The record is read by every update check; parsing its two catalogs is most of a check
// that finds nothing new.
detail::ParsedFileCache<ReleaseState>& Records() {
    static detail::ParsedFileCache<ReleaseState> records;
    return records;
}

}  // namespace

ReleaseStore::ReleaseStore(std::string root, DeliveryFolders folders)
    : root_(std::move(root)), folders_(std::move(folders)) {
    folders_.Validate();
}

std::string ReleaseStore::BackupPath(const std::string& backup, const std::string& path) const {
    return folders_.state + "/" + backup + "/" + path;
}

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
    std::error_code error;
    std::string state = core::Path::Combine(root_, folders_.state);
    for (fs::directory_iterator it(state, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().find(".tmp-") != std::string::npos)
            fs::remove(it->path(), error);
    }
    return completed;
}

ReleaseState ReleaseStore::State() const {
    // The record is checked against the release folders as it is parsed.
    std::string folders;
    for (const auto& folder : folders_.release)
        folders += folder + "/";
    auto state = Records().Get(
        StatePath(InstallJournal::kReleaseName),
        [this](std::string_view text) { return ReleaseState::Parse(text, folders_); }, folders);
    return state ? std::move(*state) : ReleaseState{};
}

void ReleaseStore::Save(const ReleaseState& state) const {
    try {
        core::Directory::CreateDirectories(core::Path::Combine(root_, folders_.state));
        Records().Forget(StatePath(InstallJournal::kReleaseName));
        DurableFile::WriteAtomically(StatePath(InstallJournal::kReleaseName), state.ToJson());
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
    return core::Path::Combine(StagingFolder(), sha256);
}

std::string ReleaseStore::LivePath(std::string_view persistentPath) const {
    return core::Path::Combine(root_, persistentPath);
}

bool ReleaseStore::HasInstalled(const CatalogEntry& entry) const {
    std::string path = LivePath(entry.path);
    std::error_code error;
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) != entry.size || error)
        return false;
    try {
        return Sha256::OfFile(path) == entry.sha256;
    } catch (const core::IoError&) {
        return false;
    }
}

void ReleaseStore::DiscardStaging() const {
    std::error_code error;
    fs::remove_all(StagingFolder(), error);
}

std::vector<std::string> ReleaseStore::Install(const Catalog& catalog,
                                               const std::set<std::string>& installed) {
    ReleaseState state = State();
    InstallJournal journal;
    ReleaseState& target = journal.target;
    target.installed = catalog;
    target.canRollBack = true;
    target.previous = state.installed;
    target.generation = state.generation + 1;
    target.backup = "backup-" + std::to_string(target.generation);
    target.refused = state.refused;
    target.unreportedRollback = state.unreportedRollback;
    target.highestRelease = std::max(state.highestRelease, catalog.number());

    std::vector<std::string> changed;
    auto backUp = [&](const std::string& path) {
        if (!fs::exists(LivePath(path)))
            return;
        journal.moves.push_back({path, BackupPath(target.backup, path), /*keepExisting=*/true});
        target.backedUp.push_back(path);
    };
    std::map<std::string, int> uses;
    std::vector<std::string> refused;
    try {
        for (const auto& entry : catalog.files()) {
            if (installed.count(entry.path) || HasInstalled(entry))
                continue;
            std::string staged = folders_.state + "/staging/" + entry.sha256;
            if (std::count(refused.begin(), refused.end(), entry.sha256))
                continue;
            if (!uses.count(entry.sha256) && !StagedMatches(entry)) {
                refused.push_back(entry.sha256);
                continue;
            }
            if (int use = uses[entry.sha256]++; use > 0) {
                // One staged file cannot be moved to two places: the others get links.
                std::string extra = staged + "." + std::to_string(use);
                std::error_code error;
                fs::remove(LivePath(extra), error);
                fs::create_hard_link(LivePath(staged), LivePath(extra));
                staged = extra;
            }
            if (!core::File::Exists(LivePath(staged)))
                throw InstallError(entry.path + " was not staged");
            backUp(entry.path);
            journal.moves.push_back({staged, entry.path, /*keepExisting=*/false});
            target.placed.push_back(entry.path);
            changed.push_back(entry.path);
        }
        if (state.installed) {
            for (const auto& old : state.installed->files()) {
                if (!catalog.Find(old.path) && fs::exists(LivePath(old.path))) {
                    backUp(old.path);
                    changed.push_back(old.path);
                }
            }
        }
        if (!uses.empty())
            DurableFile::SyncFolder(StagingFolder());
    } catch (const fs::filesystem_error& e) {
        throw InstallError(std::string("cannot prepare the install: ") + e.what());
    } catch (const core::IoError& e) {
        throw InstallError("cannot prepare the install: " + e.message());
    }
    if (!refused.empty())
        throw StagedFileError(std::to_string(refused.size()) +
                                  " staged files did not match the catalog and were removed",
                              refused);
    if (!state.backup.empty())
        journal.discard.push_back(folders_.state + "/" + state.backup);
    journal.discard.push_back(folders_.state + "/staging");
    Records().Forget(StatePath(InstallJournal::kReleaseName));
    journal.Commit(root_, folders_);
    journal.Complete(root_, folders_);
    return changed;
}

std::string ReleaseStore::RollBack() {
    ReleaseState state = State();
    if (!state.canRollBack)
        throw InstallError("no release to roll back to");
    InstallJournal journal;
    ReleaseState& target = journal.target;
    target.installed = state.previous;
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

bool ReleaseStore::StagedMatches(const CatalogEntry& entry) const {
    std::string path = StagedPath(entry.sha256);
    std::error_code error;
    auto status = fs::symlink_status(path, error);
    if (error || status.type() == fs::file_type::not_found)
        return true;  // nothing staged: the caller says so
    bool matches = false;
    try {
        matches = status.type() == fs::file_type::regular &&
                  fs::file_size(path, error) == entry.size && !error &&
                  Sha256::OfFile(path) == entry.sha256;
    } catch (const core::IoError&) {
    }
    if (!matches) {
        fs::remove(path, error);
        engine::EngineLog::Warning("[HotUpdate] The staged copy of " + entry.path +
                                   " does not match the catalog; removed");
    }
    return matches;
}

void ReleaseStore::Repair(const std::vector<CatalogEntry>& damaged) {
    InstallJournal journal;
    journal.target = State();
    std::map<std::string, int> uses;
    std::vector<std::string> refused;
    try {
        for (const auto& entry : damaged) {
            if (std::count(refused.begin(), refused.end(), entry.sha256))
                continue;
            std::string staged = folders_.state + "/staging/" + entry.sha256;
            if (!uses.count(entry.sha256) && !StagedMatches(entry)) {
                refused.push_back(entry.sha256);
                continue;
            }
            if (!core::File::Exists(LivePath(staged)))
                throw InstallError(entry.path + " was not staged");
            if (int use = uses[entry.sha256]++; use > 0) {
                std::string extra = staged + "." + std::to_string(use);
                std::error_code error;
                fs::remove(LivePath(extra), error);
                fs::create_hard_link(LivePath(staged), LivePath(extra));
                staged = extra;
            }
            // The damaged copy is replaced, not backed up: the backup keeps the release before.
            journal.moves.push_back({staged, entry.path, /*keepExisting=*/false});
        }
        if (!uses.empty())
            DurableFile::SyncFolder(StagingFolder());
    } catch (const fs::filesystem_error& e) {
        throw InstallError(std::string("cannot prepare the repair: ") + e.what());
    } catch (const core::IoError& e) {
        throw InstallError("cannot prepare the repair: " + e.message());
    }
    if (!refused.empty())
        throw StagedFileError(std::to_string(refused.size()) +
                                  " staged files did not match the catalog and were removed",
                              refused);
    journal.discard.push_back(folders_.state + "/staging");
    Records().Forget(StatePath(InstallJournal::kReleaseName));
    journal.Commit(root_, folders_);
    journal.Complete(root_, folders_);
}

}  // namespace net
