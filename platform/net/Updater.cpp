/*
 * Brings the installed files up to the release the server offers. Check finishes an interrupted
 * install, calls Run and turns exceptions into a failed result. Run fetches the catalog and its
 * signatures, verifies them, turns away what is settled, expired or not newer, and then compares
 * each listed file with the installed copy. Missing content is downloaded whole or made from a
 * patch in the staging folder, and ReleaseStore installs it from there. Staged files are looked up
 * by the SHA-256 of their content, which lets a later check go on from what an earlier one left.
 */
#include "net/Updater.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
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
#include "net/PatchApplier.h"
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
    // Drops every trailing slash, so base// and catalog.json give base/catalog.json.
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url + "/" + std::string(rest);
}

// Size and SHA-256 of the installed copy, read in blocks; none when there is no regular file
// (a link is refused, and warned about, by the folder handle).
std::optional<std::pair<std::uint64_t, std::string>> Installed(const detail::FolderHandle& root,
                                                               std::string_view path) {
    try {
        auto fd = root.OpenFile(path, O_RDONLY);
        struct stat st {};
        // Anything other than a readable regular file counts as no copy, which makes Run fetch the
        // file whole.
        if (!fd || ::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
        Sha256 hash;
        std::vector<std::uint8_t> block(1 << 20);
        for (;;) {
            ssize_t n = ::read(fd->get(), block.data(), block.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return std::nullopt;
            if (n == 0)
                break;
            hash.Update(std::span(block.data(), static_cast<std::size_t>(n)));
        }
        return std::pair{static_cast<std::uint64_t>(st.st_size), hash.FinishHex()};
    } catch (const core::IoError&) {
        return std::nullopt;
    }
}

// A file to be made from its installed copy and a patch rather than fetched whole.
struct PatchPlan {
    // Points at an entry of the catalog held by Run, so a plan must not outlive it.
    const CatalogEntry* entry = nullptr;
    std::string patchFile;
};

void WarnFallback(const CatalogEntry& entry, const std::string& why) {
    engine::EngineLog::Warning("[HotUpdate] " + entry.path +
                               ": the patch cannot be used, fetching the whole file (" + why + ")");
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

// Reports failure through the result: an error in Run still leaves the installed version and an
// unreported rollback to be filled in below.
UpdateResult Updater::Check() {
    UpdateService::NoteCheckBegun();
    core::TraceSpan span("update check", settings_.url);
    UpdateResult result;
    std::optional<ReleaseStore> store;
    std::optional<ReleaseState> state;
    try {
        store.emplace(root_, settings_.folders);
        // Comes before State, so that what Run compares against includes an install that was cut
        // short earlier.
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
            // Cleared and saved so that the next check does not report the same rollback again.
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
    // The validators are sent only when the cached catalog came from this url and is installed or
    // refused. Otherwise a 304 could come back for a catalog still waiting to be installed, and
    // Run would take it for nothing new.
    bool settled = cache.url == settings_.url &&
                   (cache.catalogId == installedId ||
                    std::count(state.refused.begin(), state.refused.end(), cache.catalogId) > 0);
    auto response = http.Get(catalogUrl, settled ? &cache.validators : nullptr, Catalog::kMaxBytes);
    UpdateResult result;
    // Nothing newer: still stale when what is installed has expired.
    auto upToDate = [&](const std::optional<Catalog>& current) {
        // An installed catalog that has not expired, or none at all, leaves the outcome at its
        // default.
        if (current && current->ExpiredAt(Now())) {
            result.outcome = UpdateOutcome::Stale;
            result.error = "the server offers nothing newer than release " + current->Name() +
                           ", whose catalog expired at " + UtcTime::Format(*current->expires());
        }
        return result;
    };
    if (response.status == 304)
        return upToDate(state.installed);

    // The signature file is named by the hash of the catalog bytes just received, so a catalog
    // replaced between the two requests cannot be paired with another one's signatures.
    std::string catalogSha = Sha256::OfBytes(response.body);
    auto signatureFile = http.Get(Join(settings_.url, "signatures/" + catalogSha + ".sig"), nullptr,
                                  SignatureFile::kMaxBytes);
    SignatureFile signatures = SignatureFile::Parse(signatureFile.body);
    // Without a root, one signature by one of the configured keys is enough; a root replaces both
    // the keys and the threshold.
    TrustRole releaseKeys{settings_.trustedKeys, 1};
    if (settings_.root) {
        TrustStore trust(root_, settings_.folders, *settings_.root);
        TrustRoot current = trust.Current();
        // The signature file may name a newer root than the one kept; Advance then walks there one
        // version at a time, from 3 to 5 by fetching 4 and 5.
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
    // Saved when the catalog proves to be installed or refused, and after an install. An expired
    // release or one with too low a number is not saved, so it is fetched and reported again next
    // time.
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
    // The larger of both is the bar: with highestRelease 7 and release 5 installed, 7 is refused
    // and 8 goes on.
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
    std::vector<DownloadJob> patchJobs;
    std::vector<PatchPlan> plans;
    std::set<std::string> installed;
    detail::FolderHandle persistent(root_);
    persistent.MakeFolders(settings_.folders.state + "/staging");
    // Data arrives under a .part name; the name without it is the donePath, which the Exists tests
    // below take for finished content.
    auto whole = [&](const CatalogEntry& entry) {
        std::string staged = store.StagedFile(entry.sha256);
        return DownloadJob{Join(settings_.url, "files/" + entry.sha256),
                           staged + ".part",
                           staged,
                           entry.size,
                           entry.sha256,
                           entry.path,
                           root_};
    };
    // Two paths may share one content: the first queues the download and the second is skipped,
    // since both would be staged under the same name.
    std::set<std::string> listed;
    for (const auto& entry : catalog.files()) {
        std::optional<std::pair<std::uint64_t, std::string>> copy;
        if (entry.patches.empty()) {
            if (store.HasInstalled(entry)) {
                installed.insert(entry.path);
                continue;
            }
        } else {
            // One read tells both whether the copy is current and which patch starts from it.
            copy = Installed(persistent, entry.path);
            if (copy && copy->first == entry.size && copy->second == entry.sha256) {
                installed.insert(entry.path);
                continue;
            }
        }
        // Content staged by an earlier check is not fetched again; Install still judges it and
        // names bad files in StagedFileError.
        if (persistent.Exists(store.StagedFile(entry.sha256)) ||
            !listed.insert(entry.sha256).second)
            continue;
        // A patch fits one exact base, so without a copy, or with a copy that no patch starts
        // from, the whole file is fetched.
        auto patch =
            std::find_if(entry.patches.begin(), entry.patches.end(),
                         [&](const CatalogPatch& p) { return copy && p.base == copy->second; });
        if (patch == entry.patches.end()) {
            jobs.push_back(whole(entry));
            continue;
        }
        std::string patchFile = store.StagedFile(patch->sha256) + ".patch";
        plans.push_back({&entry, patchFile});
        // A patch staged before a kill is used as it is: a wrong one fails the result's hash.
        if (!persistent.Exists(patchFile)) {
            DownloadJob job{Join(settings_.url, "files/" + patch->sha256),
                            patchFile + ".part",
                            patchFile,
                            patch->size,
                            patch->sha256,
                            entry.path + " (patch)",
                            root_};
            // A patch only saves bytes, so a failed download of one is to come back as a drop and
            // lead to the whole file, not end the update.
            job.optional = true;
            patchJobs.push_back(std::move(job));
        }
    }
    std::uint64_t patchBytes = 0;
    StartRecords starts(root_, settings_.folders);
    // StartRecords::Begin reads this mark: an end of the process with it still set is not held
    // against the release, unless a stop or crash was noted. Each way out of the try block below
    // must therefore clear it.
    starts.UpdateBegins();
    try {
        Progress(UpdatePhase::Downloading);
        // Whole files fetched after a patch failed continue the progress of the first pass.
        DownloadProgress before;
        Downloader downloader({settings_.parallel, settings_.retry,
                               [&](const DownloadProgress& p) {
                                   // If the first pass ended at 4 of 4 files, a fallback at 0 of 1
                                   // is shown as 4 of 5, so the totals do not jump back.
                                   DownloadProgress sum = p;
                                   sum.filesDone += before.filesDone;
                                   sum.filesTotal += before.filesTotal;
                                   sum.bytesDone += before.bytesDone;
                                   sum.bytesTotal += before.bytesTotal;
                                   Progress(UpdatePhase::Downloading, sum);
                               },
                               settings_.caFile});
        {
            core::TraceSpan download("download",
                                     std::to_string(jobs.size() + patchJobs.size()) + " files");
            // Patches follow the whole files in first: with 3 files and 2 patches, indexes 3 and 4
            // are patches.
            const std::size_t firstPatch = jobs.size();
            std::vector<DownloadJob> first = jobs;
            first.insert(first.end(), patchJobs.begin(), patchJobs.end());
            DownloadProgress last;
            Downloader counting({settings_.parallel, settings_.retry,
                                 [&](const DownloadProgress& p) {
                                     last = p;
                                     Progress(UpdatePhase::Downloading, p);
                                 },
                                 settings_.caFile});
            std::map<std::string, std::string> failed;  // patch file -> why
            for (const auto& drop : counting.Run(first))
                failed[first[drop.index].donePath] = drop.error;
            // Set after the first pass, because downloader's callback holds before by reference
            // and adds it to what later passes report.
            before = last;
            for (std::size_t i = firstPatch; i < first.size(); ++i) {
                // Bytes of a patch that arrived count even if applying it fails later.
                if (!failed.count(first[i].donePath))
                    patchBytes += first[i].size;
            }

            std::vector<DownloadJob> fallback;
            detail::PatchApplier applier;
            for (const auto& plan : plans) {
                const CatalogEntry& entry = *plan.entry;
                std::string staged = store.StagedFile(entry.sha256);
                std::string output = staged + ".apply";
                try {
                    if (auto why = failed.find(plan.patchFile); why != failed.end())
                        throw DownloadError(why->second);
                    core::TraceSpan apply("apply patch", entry.path);
                    applier.Apply(persistent, {entry.path, plan.patchFile, output, entry.size,
                                               entry.sha256, entry.path});
                    // Synced before the rename, so the staged name does not appear for content
                    // that a power cut could still lose.
                    detail::PatchApplier::Sync(persistent, output);
                    persistent.Rename(output, staged);
                    ++result.filesPatched;
                } catch (const std::exception& e) {
                    const auto* error = dynamic_cast<const core::Error*>(&e);
                    WarnFallback(entry, error ? error->message() : e.what());
                    fallback.push_back(whole(entry));
                    try {
                        persistent.RemoveFile(output);
                    } catch (const core::Error&) {
                        // The install's discard of staging takes it.
                    }
                }
                // The patch goes whether it worked or not; a bad one left here could be found by a
                // later check and tried again.
                try {
                    persistent.RemoveFile(plan.patchFile);
                } catch (const core::Error&) {
                }
            }
            if (!plans.empty())
                persistent.Sync(settings_.folders.state + "/staging");
            if (!fallback.empty())
                downloader.Run(fallback);
            jobs.insert(jobs.end(), fallback.begin(), fallback.end());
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
            // Tried a second time and no more; another StagedFileError ends the update through the
            // handlers below.
            changed = store.Install(catalog, installed);
        }
        // Read again because Check may save this same object afterwards; the copy from before
        // would undo the install in the stored state.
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
        // Staging is kept on other failures, so the next check skips what was finished.
        starts.UpdateEnds();
        throw;
    }
    starts.UpdateEnds();
    for (const auto& job : jobs) {
        ++result.filesDownloaded;
        result.bytesDownloaded += job.size;
    }
    // With 3 whole files, 1 fallback and 1 patched file, jobs holds 4 entries and filesDownloaded
    // comes to 5.
    result.filesDownloaded += result.filesPatched;
    result.bytesDownloaded += patchBytes;
    // The cached id now equals the installed one, so the next check may send the validators and
    // get a 304.
    settledCache.Save(store);
    return result;
}

}  // namespace net
