#include "net/Updater.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/File.h"
#include "core/Trace.h"
#include "engine/EngineLog.h"
#include "net/CatalogCache.h"
#include "net/DurableFile.h"
#include "net/FolderHandle.h"
#include "net/HttpClient.h"
#include "net/InstallJournal.h"
#include "net/NetError.h"
#include "net/ParsedFileCache.h"
#include "net/ReleaseStore.h"
#include "net/Sha256.h"
#include "net/Signatures.h"
#include "net/StartRecords.h"
#include "net/TrustStore.h"
#include "net/UpdateService.h"
#include "net/UtcTime.h"

namespace net {
namespace {

using detail::CatalogCache;
using detail::DurableFile;
using detail::HttpClient;
using detail::HttpValidators;
using detail::InstallJournal;

std::string Join(const std::string& base, std::string_view rest) {
    std::string url = base;
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url + "/" + std::string(rest);
}

}  // namespace

Updater::Updater(std::string persistentRoot, UpdateSettings settings)
    : root_(std::move(persistentRoot)), settings_(std::move(settings)) {}

std::int64_t Updater::Now() const {
    return settings_.now ? settings_.now() : UtcTime::Now();
}

void Updater::Progress(UpdatePhase phase, const DownloadProgress& download) const {
    if (settings_.onProgress)
        settings_.onProgress({phase, download});
}

UpdateResult Updater::Check() {
    UpdateService::NoteCheckBegun();
    core::TraceSpan span("update check", settings_.url);
    UpdateResult result;
    std::optional<ReleaseStore> store;
    std::optional<ReleaseState> state;
    try {
        store.emplace(root_, settings_.folders);
        store->CompletePendingInstall();
        state = store->State();
        result = Run(*store, *state);
    } catch (const core::Error& e) {
        result.outcome = UpdateOutcome::Failed;
        result.error = e.message();
    } catch (const std::exception& e) {
        result.outcome = UpdateOutcome::Failed;
        result.error = e.what();
    }
    if (!store)
        return result;
    try {
        if (!state)
            state = store->State();
        result.version = state->InstalledVersion();
        if (state->unreportedRollback) {
            result.rolledBack = state->unreportedRollback;
            state->unreportedRollback.reset();
            store->Save(*state);
        }
    } catch (const core::Error& e) {
        if (result.error.empty())
            result.error = e.message();
    }
    return result;
}

UpdateResult Updater::Run(ReleaseStore& store, ReleaseState& state) {
    Progress(UpdatePhase::Checking);
    HttpClient http(settings_.retry, settings_.caFile);
    const std::string installedId = state.InstalledId();

    std::string catalogUrl = Join(settings_.url, "catalog.json");
    CatalogCache cache = CatalogCache::Load(store);
    bool settled = cache.url == settings_.url &&
                   (cache.catalogId == installedId ||
                    std::count(state.refused.begin(), state.refused.end(), cache.catalogId) > 0);
    auto response = http.Get(catalogUrl, settled ? &cache.validators : nullptr, Catalog::kMaxBytes);
    UpdateResult result;
    // Nothing newer: still stale when what is installed has expired.
    auto upToDate = [&](const std::optional<Catalog>& current) {
        if (current && current->ExpiredAt(Now())) {
            result.outcome = UpdateOutcome::Stale;
            result.error = "the server offers nothing newer than release " + current->Name() +
                           ", whose catalog expired at " + UtcTime::Format(*current->expires());
        }
        return result;
    };
    if (response.status == 304)
        return upToDate(state.installed);

    std::string catalogSha = Sha256::OfBytes(response.body);
    auto signatureFile = http.Get(Join(settings_.url, "signatures/" + catalogSha + ".sig"), nullptr,
                                  SignatureFile::kMaxBytes);
    SignatureFile signatures = SignatureFile::Parse(signatureFile.body);
    TrustRole releaseKeys{settings_.trustedKeys, 1};
    if (settings_.root) {
        TrustStore trust(root_, settings_.folders, *settings_.root);
        TrustRoot current = trust.Current();
        if (signatures.root && *signatures.root > current.version())
            current = trust.Advance(current, *signatures.root, [&](std::uint64_t version) {
                return http
                    .Get(Join(settings_.url, "root/" + std::to_string(version) + ".json"), nullptr,
                         TrustRoot::kMaxBytes)
                    .body;
            });
        releaseKeys = current.releases();
    }
    Catalog catalog =
        Catalog::FromSigned(response.body, signatures, releaseKeys, settings_.folders);
    CatalogCache settledCache{settings_.url, catalog.Id(), response.validators};
    if (catalog.Id() == installedId ||
        std::count(state.refused.begin(), state.refused.end(), catalog.Id()) > 0) {
        settledCache.Save(store);
        return upToDate(state.installed);
    }
    if (catalog.ExpiredAt(Now())) {
        result.outcome = UpdateOutcome::Stale;
        result.error = "release " + catalog.Name() + " is not installed: its catalog expired at " +
                       UtcTime::Format(*catalog.expires());
        return result;
    }
    const std::uint64_t highest =
        std::max(state.highestRelease, state.installed ? state.installed->number() : 0);
    if (catalog.number() <= highest) {
        std::string installed =
            state.installed ? "release " + state.installed->Name() : "the package's own content";
        std::string message = "release " + catalog.Name() +
                              " is refused: its number is not above " + std::to_string(highest) +
                              ", the highest installed here (now " + installed + ")";
        engine::EngineLog::Warning("[HotUpdate] " + message);
        result.outcome = UpdateOutcome::Failed;
        result.error = message;
        return result;
    }

    std::vector<DownloadJob> jobs;
    std::set<std::string> installed;
    detail::FolderHandle persistent(root_);
    persistent.MakeFolders(settings_.folders.state + "/staging");
    for (const auto& entry : catalog.files()) {
        std::string staged = store.StagedFile(entry.sha256);
        if (store.HasInstalled(entry)) {
            installed.insert(entry.path);
            continue;
        }
        if (persistent.Exists(staged))
            continue;
        bool listed = std::any_of(jobs.begin(), jobs.end(),
                                  [&](const DownloadJob& j) { return j.sha256 == entry.sha256; });
        if (!listed)
            jobs.push_back({Join(settings_.url, "files/" + entry.sha256), staged + ".part", staged,
                            entry.size, entry.sha256, entry.path, root_});
    }
    StartRecords starts(root_, settings_.folders);
    starts.UpdateBegins();
    try {
        Progress(UpdatePhase::Downloading);
        Downloader downloader(
            {settings_.parallel, settings_.retry,
             [this](const DownloadProgress& p) { Progress(UpdatePhase::Downloading, p); },
             settings_.caFile});
        {
            core::TraceSpan download("download", std::to_string(jobs.size()) + " files");
            downloader.Run(jobs);
        }
        Progress(UpdatePhase::Installing);
        core::TraceSpan install("install");
        std::vector<std::string> changed;
        try {
            changed = store.Install(catalog, installed);
        } catch (const StagedFileError& e) {
            // Staged files that were not what they claim (planted ones) are fetched once more.
            std::vector<DownloadJob> again;
            const auto& files = catalog.files();
            for (const auto& sha : e.sha256s()) {
                auto entry = std::find_if(files.begin(), files.end(),
                                          [&](const CatalogEntry& f) { return f.sha256 == sha; });
                std::string staged = store.StagedFile(sha);
                again.push_back({Join(settings_.url, "files/" + sha), staged + ".part", staged,
                                 entry->size, sha, entry->path, root_});
            }
            downloader.Run(again);
            jobs.insert(jobs.end(), again.begin(), again.end());
            changed = store.Install(catalog, installed);
        }
        state = store.State();
        result.outcome = UpdateOutcome::Installed;
        result.needsAppRestart =
            std::any_of(changed.begin(), changed.end(),
                        [this](const std::string& path) { return settings_.folders.IsCode(path); });
        result.changed = std::move(changed);
    } catch (const InstallError&) {
        // A full disk: what is staged only takes the room the next try needs, unless a
        // journal is waiting to complete from it.
        if (!store.JournalWaiting())
            store.DiscardStaging();
        starts.UpdateEnds();
        throw;
    } catch (...) {
        starts.UpdateEnds();
        throw;
    }
    starts.UpdateEnds();
    for (const auto& job : jobs) {
        ++result.filesDownloaded;
        result.bytesDownloaded += job.size;
    }
    settledCache.Save(store);
    return result;
}

}  // namespace net
