/*
 * Checks for an update once per boot while frames go on, then acts on the outcome. Run starts a
 * Check, whose thread does the download, and polls it once a frame from the coroutine; the Check's
 * mutex guards the progress and result that both sides touch. Act then stores the report, tells
 * the game, and either lets the boot continue, quits for a fresh process, or closes the bundles
 * and loads the boot scene again.
 */
#include "update/UpdateFlow.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "AOTBootstrap/boot/GameStartup.h"
#include "AOTBootstrap/bundles/HybridCLRPrefabLoader.h"
#include "LogLib/Log.h"
#include "core/Trace.h"
#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/ResourceBundle.h"
#include "engine/SceneManager.h"
#include "net/UpdateService.h"

namespace update {

namespace {

// The boot whose check ran: one check per start, however often a game calls Run().
int s_checkedBoot = 0;

std::string Shown(const std::string& version) {
    return version.empty() ? "(package)" : version;
}

}  // namespace

// One Updater::Check on a thread of its own: the download must not hold the frames.
class UpdateFlow::Check {
  public:
    // Works on a copy of the settings whose onProgress is replaced, so a callback set by the
    // caller is not called from here. Only the latest progress is kept; values between two polls
    // are overwritten.
    explicit Check(const net::UpdateSettings& settings) {
        net::UpdateSettings own = settings;
        own.onProgress = [this](const net::UpdateProgress& p) {
            std::lock_guard lock(mutex_);
            progress_ = p;
        };
        // The data path is read here, on the caller's thread, before the new thread starts.
        thread_ = std::jthread(
            [this, own = std::move(own), root = engine::Application::persistentDataPath()] {
                // No lock is held during the check itself. Holding it would stall the main
                // thread's polls, and the progress callback would deadlock on the same mutex.
                auto result = net::Updater(root, own).Check();
                std::lock_guard lock(mutex_);
                result_ = std::move(result);
            });
    }
    // Empty until the check has ended; Run takes that as the sign to keep waiting.
    std::optional<net::UpdateResult> Result() {
        std::lock_guard lock(mutex_);
        return result_;
    }
    net::UpdateProgress Progress() {
        std::lock_guard lock(mutex_);
        return progress_;
    }

  private:
    std::mutex mutex_;
    std::optional<net::UpdateResult> result_;
    net::UpdateProgress progress_;
    std::jthread thread_;  // last: joined before the members it writes go
};

UpdateFlow::UpdateFlow(UpdateOptions options) : options_(std::move(options)) {}

// Defined here because destroying check_ needs the full Check type. If a check is still running,
// its thread is joined, so this waits for it to end.
UpdateFlow::~UpdateFlow() = default;

engine::Task UpdateFlow::Run() {
    const net::UpdateSettings* settings = net::UpdateService::Settings();
    if (!settings || s_checkedBoot == net::UpdateService::Boots())
        co_return;
    // Set before the first wait, so a second Run() in the same boot returns at once even while the
    // first is still polling.
    s_checkedBoot = net::UpdateService::Boots();
    aot::Log::I("Checking for an update at {0}", {settings->url});
    check_ = std::make_unique<Check>(*settings);
    int frames = 0;
    // Zero or a negative setting becomes 1, a report each frame, and the remainder below never
    // divides by zero. With 30, reports come at frames 30, 60 and so on.
    const int every = std::max(1, options_.progressEveryFrames);
    while (!check_->Result()) {
        co_await engine::NextFrame{};
        if (++frames % every == 0) {
            net::UpdateProgress progress = check_->Progress();
            const auto& p = progress.download;
            aot::Log::I("Update: {0}/{1} files, {2}/{3} KB, {4} KB/s",
                        {static_cast<int>(p.filesDone), static_cast<int>(p.filesTotal),
                         static_cast<long long>(p.bytesDone / 1024),
                         static_cast<long long>(p.bytesTotal / 1024),
                         static_cast<long long>(p.bytesPerSecond / 1024)});
            if (options_.onProgress)
                options_.onProgress(progress);
        }
    }
    UpdateReport report{*check_->Result()};
    // The result has been copied out, so the Check can go; its thread has only to finish after
    // storing it.
    check_.reset();
    Act(report);
}

void UpdateFlow::Act(UpdateReport& report) {
    const net::UpdateResult& result = report.result;
    if (result.rolledBack)
        aot::Log::W("Release {0} did not boot and was rolled back", {*result.rolledBack});
    const std::string version = Shown(result.version);
    // Only Installed sets the action; the other outcomes keep the one the report was built with.
    switch (result.outcome) {
        case net::UpdateOutcome::Failed:
            aot::Log::W("Update failed: {0}; staying on release {1}", {result.error, version});
            break;
        case net::UpdateOutcome::Stale:
            aot::Log::W("Update server is stale: {0}; staying on release {1}",
                        {result.error, version});
            break;
        case net::UpdateOutcome::UpToDate:
            aot::Log::I("Up to date: release {0}", {version});
            break;
        case net::UpdateOutcome::Installed:
            aot::Log::I("Release {0} installed: {1} files, {2} KB",
                        {version, static_cast<int>(result.filesDownloaded),
                         static_cast<long long>(result.bytesDownloaded / 1024)});
            report.action =
                result.needsAppRestart ? UpdateAction::RestartApp : UpdateAction::RestartInPlace;
            break;
    }
    // Stored before the callback runs, so the flow already holds the report when the game hears of
    // it.
    report_ = report;
    if (options_.onResult)
        options_.onResult(report);
    switch (report.action) {
        case UpdateAction::Continue:
            net::UpdateService::CheckSettled();
            return;
        case UpdateAction::RestartApp:
            restarting_ = true;
            aot::Log::I("Release {0} changes code: asking for an app restart", {version});
            // The request comes before the quit, since the player looks for it once the frames
            // have ended to decide on a relaunch.
            net::UpdateService::RequestAppRestart();
            engine::Engine::Quit();
            return;
        case UpdateAction::RestartInPlace:
            restarting_ = true;
            aot::Log::I("Release {0} changes bundles only: restarting in place", {version});
            // Bundles are closed and static state is reset before the old boot object goes and the
            // boot scene loads, so the new boot finds nothing left open.
            CloseForRestart();
            // The boot object survives scene loads; the boot scene brings a new one.
            if (auto* boot = engine::Object::FindObjectOfType<aot::GameStartup>())
                engine::Object::DestroyImmediate(&boot->gameObject());
            net::UpdateService::BeginInPlaceRestart();
            engine::SceneManager::LoadScene(options_.bootScene);
            return;
    }
}

void UpdateFlow::CloseForRestart() {
    core::TraceSpan span("close for restart");
    // A bundle of a name opens once at a time, and the resets forget the scene bundles
    // without closing them: close them all, so the next boot opens each as a fresh start does.
    for (const auto& bundle : engine::ResourceBundle::GetAllLoadedAssetBundles()) {
        aot::Log::I("Closing bundle {0} for the restart", {bundle->name()});
        bundle->Unload(false);
    }
    // The process lives on through an in-place restart, so state kept by these classes has to be
    // cleared explicitly.
    aot::GameStartup::ResetForHotupdate();
    aot::HybridCLRPrefabLoader::ResetForHotupdate();
}

}  // namespace update
