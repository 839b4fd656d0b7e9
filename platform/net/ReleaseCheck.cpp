/*
 * Hashes the installed release's files against its record and, when some differ, mends them: first
 * by fetching just those files from the update server, then by rolling back to what was installed
 * before. Run drives this, calling Fetch for the download and itself once more after a rollback. A
 * pass that ends well leaves a mark file, which Due compares with the current record so that a
 * start can skip the costly hashing. Each method opens its own ReleaseStore, so what one writes to
 * disk the next one reads.
 */
#include "net/ReleaseCheck.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "core/File.h"
#include "engine/EngineLog.h"
#include "net/Downloader.h"
#include "net/DurableFile.h"
#include "net/FolderHandle.h"
#include "net/NetError.h"
#include "net/ReleaseStore.h"

namespace net {
namespace {

constexpr const char* kMarkName = "checked.json";

using Clock = std::chrono::steady_clock;

// Leaves exactly one slash at the seam: "base//" and "files/ab" give "base/files/ab".
std::string Join(const std::string& base, std::string_view rest) {
    std::string url = base;
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url + "/" + std::string(rest);
}

// The installed release and record generation the last whole check saw.
std::string CheckedMark(const ReleaseState& state) {
    // The generation rises with each install and rollback, so the mark goes stale even when the
    // same release comes back. Due compares it as text, which works because the JSON object's keys
    // are dumped in a fixed order.
    return nlohmann::json{{"release", state.InstalledId()}, {"generation", state.generation}}
        .dump();
}

std::string Describe(const std::vector<std::string>& paths) {
    std::string text;
    for (const auto& path : paths)
        text += (text.empty() ? "" : ", ") + path;
    return text;
}

}  // namespace

ReleaseCheck::ReleaseCheck(std::string root, DeliveryFolders folders)
    : root_(std::move(root)), folders_(std::move(folders)) {
    folders_.Validate();
}

void ReleaseCheck::MarkChecked() const {
    ReleaseStore store(root_, folders_);
    detail::DurableFile::WriteAtomically(root_, folders_.state + "/" + kMarkName,
                                         CheckedMark(store.State()));
}

bool ReleaseCheck::Due(bool previousStartFailed) const {
    ReleaseState state = ReleaseStore(root_, folders_).State();
    if (!state.installed)
        return false;
    // A failed start overrides a matching mark, since files may have gone bad without the record
    // changing.
    if (previousStartFailed)
        return true;
    auto mark = detail::FolderHandle(root_).ReadFile(folders_.state + "/" + kMarkName);
    // A missing mark counts as stale: with the record at generation 5, a mark from generation 4 or
    // none at all makes the check due.
    return !mark || *mark != CheckedMark(state);
}

bool ReleaseCheck::Fetch(const std::string& url, const RetryPolicy& retry,
                         const std::string& caFile,
                         const std::vector<CatalogEntry>& damaged) const {
    ReleaseStore store(root_, folders_);
    detail::FolderHandle persistent(root_);
    persistent.MakeFolders(folders_.state + "/staging");
    std::vector<DownloadJob> jobs;
    for (const auto& entry : damaged) {
        std::string staged = store.StagedFile(entry.sha256);
        // Files with the same content share one staged name, so they get one download; Repair
        // links the copy for the others.
        bool listed = std::any_of(jobs.begin(), jobs.end(),
                                  [&](const DownloadJob& j) { return j.sha256 == entry.sha256; });
        if (!listed && !persistent.Exists(staged))
            jobs.push_back({Join(url, "files/" + entry.sha256), staged + ".part", staged,
                            entry.size, entry.sha256, entry.path, root_});
    }
    Downloader downloader({.parallel = 4, .retry = retry, .onProgress = {}, .caFile = caFile});
    downloader.Run(jobs);
    try {
        store.Repair(damaged);
    } catch (const StagedFileError& e) {
        // A staged copy left from before that is not what it claims: fetched once more.
        std::vector<DownloadJob> again;
        // Repair has removed the copies it refused, so their staged names are free again. Each
        // hash it names came from `damaged`, so the search finds an entry.
        for (const auto& sha : e.sha256s()) {
            auto entry = std::find_if(damaged.begin(), damaged.end(),
                                      [&](const CatalogEntry& d) { return d.sha256 == sha; });
            std::string staged = store.StagedFile(sha);
            again.push_back({Join(url, "files/" + sha), staged + ".part", staged, entry->size, sha,
                             entry->path, root_});
        }
        downloader.Run(again);
        // No third try: a second refusal leaves by exception.
        store.Repair(damaged);
    }
    // Success is judged by hashing the live files again, not by Repair having returned.
    for (const auto& entry : damaged) {
        if (!store.HasInstalled(entry))
            return false;
    }
    return true;
}

ReleaseCheckOutcome ReleaseCheck::Run(const std::optional<std::string>& updateUrl,
                                      const RetryPolicy& retry, const std::string& caFile) const {
    using Kind = ReleaseCheckOutcome::Kind;
    const auto started = Clock::now();
    ReleaseCheckOutcome outcome;
    // Captures by reference, so the outcome carries the counts and time as they stand at the
    // moment of return; after a rollback the time includes the nested check.
    auto finish = [&](Kind kind) {
        outcome.kind = kind;
        outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        return outcome;
    };
    ReleaseStore store(root_, folders_);
    std::vector<CatalogEntry> damaged;
    ReleaseState state;
    try {
        state = store.State();
        if (!state.installed)
            return finish(Kind::Intact);
        for (const auto& entry : state.installed->files()) {
            ++outcome.filesChecked;
            outcome.bytesChecked += entry.size;
            if (!store.HasInstalled(entry)) {
                damaged.push_back(entry);
                outcome.damaged.push_back(entry.path);
                engine::EngineLog::Warning("[HotUpdate] " + entry.path + " of release " +
                                           state.InstalledVersion() +
                                           " does not match its release record");
            }
        }
        if (damaged.empty()) {
            MarkChecked();
            return finish(Kind::Intact);
        }
    } catch (const core::Error& e) {
        // When the record cannot be read there is no telling what to fetch or restore, so neither
        // is tried.
        engine::EngineLog::Error("[HotUpdate] The installed files cannot be checked: " +
                                 e.message());
        return finish(Kind::Failed);
    }
    const std::string files = Describe(outcome.damaged);
    if (updateUrl) {
        try {
            if (Fetch(*updateUrl, retry, caFile, damaged)) {
                engine::EngineLog::Warning("[HotUpdate] Repaired " + files + " of release " +
                                           state.InstalledVersion() + " from the server");
                MarkChecked();
                return finish(Kind::Repaired);
            }
            engine::EngineLog::Warning("[HotUpdate] Repairing " + files + " left them damaged");
        } catch (const core::Error& e) {
            engine::EngineLog::Warning("[HotUpdate] Cannot repair " + files + ": " + e.message());
        }
    }
    if (!state.canRollBack) {
        engine::EngineLog::Error("[HotUpdate] Release " + state.InstalledVersion() +
                                 " is damaged (" + files +
                                 ") and there is nothing to roll back to");
        return finish(Kind::Failed);
    }
    try {
        std::string restored =
            state.previous ? "release " + state.previous->version() : "the package's own content";
        // RollBack discards only the backup folder, so what a failed repair staged is dropped
        // here.
        store.DiscardStaging();
        std::string version = store.RollBack();
        engine::EngineLog::Warning("[HotUpdate] Release " + version + " is damaged (" + files +
                                   "); rolled back to " + restored);
    } catch (const core::Error& e) {
        engine::EngineLog::Error("[HotUpdate] Release " + state.InstalledVersion() +
                                 " is damaged (" + files +
                                 ") and cannot be rolled back: " + e.message());
        return finish(Kind::Failed);
    }
    // What came back is checked too; it cannot roll back further, so this ends.
    ReleaseCheckOutcome restored = Run(updateUrl, retry, caFile);
    // The counts cover both passes: 10 files of the damaged release and 8 of the restored one give
    // 18. The damaged list keeps only the first pass's paths.
    outcome.filesChecked += restored.filesChecked;
    outcome.bytesChecked += restored.bytesChecked;
    // A restored release that was intact or got repaired still reports RolledBack.
    return finish(restored.kind == Kind::Failed ? Kind::Failed : Kind::RolledBack);
}

}  // namespace net
