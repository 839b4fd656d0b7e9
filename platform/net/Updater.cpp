#include "net/Updater.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/File.h"
#include "net/DurableFile.h"
#include "net/HttpClient.h"
#include "net/InstallJournal.h"
#include "net/NetError.h"
#include "net/ReleaseStore.h"
#include "net/Sha256.h"
#include "net/StartRecords.h"

namespace net {
namespace {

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

// The validators of the last catalog this folder settled on, for the conditional request.
struct CatalogCache {
    std::string url;
    std::string catalogId;
    HttpValidators validators;

    static std::string Path(const ReleaseStore& store) {
        return store.StatePath("catalog-cache.json");
    }
    static CatalogCache Load(const ReleaseStore& store) {
        CatalogCache cache;
        if (!core::File::Exists(Path(store)))
            return cache;
        auto doc = nlohmann::json::parse(core::File::ReadAllText(Path(store)), nullptr, false);
        if (doc.is_object()) {
            cache.url = doc.value("url", "");
            cache.catalogId = doc.value("catalog", "");
            cache.validators.etag = doc.value("etag", "");
            cache.validators.lastModified = doc.value("lastModified", "");
        }
        return cache;
    }
    void Save(const ReleaseStore& store) const {
        nlohmann::json doc = {{"url", url},
                              {"catalog", catalogId},
                              {"etag", validators.etag},
                              {"lastModified", validators.lastModified}};
        core::Directory::CreateDirectories(
            core::Path::Combine(store.root(), store.folders().state));
        DurableFile::WriteAtomically(Path(store), doc.dump());
    }
};

}  // namespace

Updater::Updater(std::string persistentRoot, UpdateSettings settings)
    : root_(std::move(persistentRoot)), settings_(std::move(settings)) {}

void Updater::Progress(UpdatePhase phase, const DownloadProgress& download) const {
    if (settings_.onProgress)
        settings_.onProgress({phase, download});
}

UpdateResult Updater::Check() {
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
    HttpClient http(settings_.retry);
    const std::string installedId = state.InstalledId();

    std::string catalogUrl = Join(settings_.url, "catalog.json");
    CatalogCache cache = CatalogCache::Load(store);
    bool settled = cache.url == settings_.url &&
                   (cache.catalogId == installedId ||
                    std::count(state.refused.begin(), state.refused.end(), cache.catalogId) > 0);
    auto response = http.Get(catalogUrl, settled ? &cache.validators : nullptr, Catalog::kMaxBytes);
    UpdateResult result;
    if (response.status == 304)
        return result;

    std::string catalogSha = Sha256::OfBytes(response.body);
    auto signature = http.Get(Join(settings_.url, "signatures/" + catalogSha + ".sig"), nullptr,
                              runtime::PublicKey::kSignatureSize);
    Catalog catalog =
        Catalog::FromSigned(response.body,
                            std::span(reinterpret_cast<const std::uint8_t*>(signature.body.data()),
                                      signature.body.size()),
                            settings_.trustedKeys, settings_.folders);
    CatalogCache settledCache{settings_.url, catalog.Id(), response.validators};
    if (catalog.Id() == installedId ||
        std::count(state.refused.begin(), state.refused.end(), catalog.Id()) > 0) {
        settledCache.Save(store);
        return result;
    }

    std::vector<DownloadJob> jobs;
    std::set<std::string> installed;
    std::filesystem::create_directories(store.StagingFolder());
    for (const auto& entry : catalog.files()) {
        std::string staged = store.StagedPath(entry.sha256);
        if (store.HasInstalled(entry)) {
            installed.insert(entry.path);
            continue;
        }
        if (core::File::Exists(staged))
            continue;
        bool listed = std::any_of(jobs.begin(), jobs.end(),
                                  [&](const DownloadJob& j) { return j.sha256 == entry.sha256; });
        if (!listed)
            jobs.push_back({Join(settings_.url, "files/" + entry.sha256), staged + ".part", staged,
                            entry.size, entry.sha256, entry.path});
    }
    StartRecords starts(root_, settings_.folders);
    starts.UpdateBegins();
    try {
        Progress(UpdatePhase::Downloading);
        Downloader downloader(
            {settings_.parallel, settings_.retry,
             [this](const DownloadProgress& p) { Progress(UpdatePhase::Downloading, p); }});
        downloader.Run(jobs);
        Progress(UpdatePhase::Installing);
        auto changed = store.Install(catalog, installed);
        state = store.State();
        result.outcome = UpdateOutcome::Installed;
        result.needsAppRestart =
            std::any_of(changed.begin(), changed.end(),
                        [this](const std::string& path) { return settings_.folders.IsCode(path); });
        result.changed = std::move(changed);
    } catch (const InstallError&) {
        // A full disk: what is staged only takes the room the next try needs, unless a
        // journal is waiting to complete from it.
        if (!core::File::Exists(store.StatePath(InstallJournal::kJournalName)))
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
