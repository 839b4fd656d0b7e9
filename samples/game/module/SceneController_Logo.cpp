// The sample game's hot-update module: the first scene's controller. It does what a game's
// logo scene does with the boot layer: loads its login panel through the bundle registry,
// opens the battle scenes in the background, runs the two-stage deferred preload, calls the
// channel SDK, logs through the game log, and then ends the run. Given an update URL by the
// player, it first checks for a release: bundles alone are applied in place (both restart
// resets, then the boot scene again); code needs a fresh process, which it asks for.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "AOTBootstrap/boot/GameStartup.h"
#include "AOTBootstrap/bundles/HybridCLRPrefabLoader.h"
#include "AOTBootstrap/sdk/AndroidSDKBridge.h"
#include "LogLib/Log.h"
#include "core/File.h"
#include "core/PersistentFolders.h"
#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/ResourceBundle.h"
#include "engine/SceneManager.h"
#include "net/UpdateService.h"
#include "profile/ProfileTimeUtil.h"
#include "runtime/HotUpdateModule.h"

// Test builds give other variants a tag, so a log shows which module booted.
#ifndef SAMPLE_BUILD
#define SAMPLE_BUILD "1"
#endif

AOT_MODULE("Assembly-CSharp", "1.0.0.0");

namespace {

// One update check on a thread of its own: the download must not hold the frames.
class UpdateCheck {
  public:
    explicit UpdateCheck(const net::UpdateSettings& settings) {
        net::UpdateSettings own = settings;
        own.onProgress = [this](const net::UpdateProgress& p) {
            std::lock_guard lock(mutex_);
            progress_ = p;
        };
        thread_ = std::jthread(
            [this, own = std::move(own), root = engine::Application::persistentDataPath()] {
                auto result = net::Updater(root, own).Check();
                std::lock_guard lock(mutex_);
                result_ = std::move(result);
            });
    }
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

}  // namespace

class SceneController_Logo : public engine::Behaviour {
  public:
    std::string loginPanel = "ui_root_login/LoginPanel";
    int framesToRun = 30;
    std::string bootScene = "Boot";

  protected:
    void Start() override { StartCoroutine(Run()); }

  private:
    // Sets `restarting` when the game goes on in a new boot or a new process.
    engine::Task CheckForUpdate(bool& restarting) {
        const net::UpdateSettings* settings = net::UpdateService::Settings();
        if (!settings)
            co_return;
        aot::Log::I("Checking for an update at {0}", {settings->url});
        check_ = std::make_unique<UpdateCheck>(*settings);
        int frames = 0;
        while (!check_->Result()) {
            co_await engine::NextFrame{};
            if (++frames % 60 == 0) {
                auto p = check_->Progress().download;
                aot::Log::I("Update: {0}/{1} files, {2}/{3} KB, {4} KB/s",
                            {static_cast<int>(p.filesDone), static_cast<int>(p.filesTotal),
                             static_cast<long long>(p.bytesDone / 1024),
                             static_cast<long long>(p.bytesTotal / 1024),
                             static_cast<long long>(p.bytesPerSecond / 1024)});
            }
        }
        net::UpdateResult result = *check_->Result();
        check_.reset();
        if (result.rolledBack)
            aot::Log::W("Release {0} did not boot and was rolled back", {*result.rolledBack});
        std::string version = result.version.empty() ? "(package)" : result.version;
        switch (result.outcome) {
            case net::UpdateOutcome::Failed:
                aot::Log::W("Update failed: {0}; staying on release {1}", {result.error, version});
                net::UpdateService::CheckSettled();
                co_return;
            case net::UpdateOutcome::Stale:
                aot::Log::W("Update server is stale: {0}; staying on release {1}",
                            {result.error, version});
                net::UpdateService::CheckSettled();
                co_return;
            case net::UpdateOutcome::UpToDate:
                aot::Log::I("Up to date: release {0}", {version});
                net::UpdateService::CheckSettled();
                co_return;
            case net::UpdateOutcome::Installed:
                break;
        }
        restarting = true;
        aot::Log::I("Release {0} installed: {1} files, {2} KB",
                    {version, static_cast<int>(result.filesDownloaded),
                     static_cast<long long>(result.bytesDownloaded / 1024)});
        if (result.needsAppRestart) {
            aot::Log::I("Release {0} changes code: asking for an app restart", {version});
            net::UpdateService::RequestAppRestart();
            engine::Engine::Quit();
            co_return;
        }
        aot::Log::I("Release {0} changes bundles only: restarting in place", {version});
        // The resets forget the scene bundles without closing them, and a bundle of the same
        // name cannot open twice: close the replaced ones first.
        for (const auto& bundle : engine::ResourceBundle::GetAllLoadedAssetBundles()) {
            if (std::count(
                    result.changed.begin(), result.changed.end(),
                    core::Path::Combine(core::PersistentFolders::kAssetBundles, bundle->name()))) {
                aot::Log::I("Closing bundle {0}, which the release replaces", {bundle->name()});
                bundle->Unload(false);
            }
        }
        aot::GameStartup::ResetForHotupdate();
        aot::HybridCLRPrefabLoader::ResetForHotupdate();
        // The boot object survives scene loads; the boot scene brings a new one.
        if (auto* boot = engine::Object::FindObjectOfType<aot::GameStartup>())
            engine::Object::DestroyImmediate(&boot->gameObject());
        net::UpdateService::BeginInPlaceRestart();
        engine::SceneManager::LoadScene(bootScene);
    }

    engine::Task Run() {
        aot::Log::GetInstance();  // the game log writes nothing until its instance exists
        aot::Log::I("SceneController_Logo (build {0}) started in scene {1}",
                    {std::string(SAMPLE_BUILD), engine::SceneManager::GetActiveScene().name()});
        bool restarting = false;
        co_await CheckForUpdate(restarting);
        if (restarting)
            co_return;
        aot::ProfileTimeUtil::instance().startTime();
        if (auto prefab = aot::HybridCLRPrefabLoader::LoadGameObject(loginPanel)) {
            auto* panel = engine::GameObject::Instantiate(*prefab);
            aot::Log::I("Login panel shown: {0} with {1} children",
                        {panel->name(), static_cast<int>(panel->children().size())});
        } else {
            aot::Log::W("Login panel {0} not found", {loginPanel});
        }
        aot::GameStartup::OnPreloadRemainingAtlasSubBundles +=
            [] { aot::Log::I("Marking the atlas bundles resident", {}); };
        aot::GameStartup::StartPreloadRemainingBundles();
        co_await aot::GameStartup::EnsureBattleScenesLoaded();
        aot::Log::I(
            "Battle scenes ready: {0} after {1} ms",
            {aot::GameStartup::BattleScenesReady(), aot::ProfileTimeUtil::instance().stopTime()});
        aot::GameStartup::ActuallyStartRemainingBundlesPreload();
        try {
            aot::AndroidSDKBridge::QuickInit();
            aot::Log::I("Channel SDK initialised", {});
        } catch (const std::exception& e) {
            aot::Log::W("Channel SDK unavailable: {0}", {std::string(e.what())});
        }
        for (int frame = 0; frame < framesToRun; ++frame)
            co_await engine::NextFrame{};
        aot::Log::I("Logo scene done after {0} frames; quitting", {framesToRun});
        engine::Engine::Quit();
    }

    std::unique_ptr<UpdateCheck> check_;

    AOT_FIELDS(SceneController_Logo, AOT_FIELD(loginPanel), AOT_FIELD(framesToRun),
               AOT_FIELD(bootScene))
};
AOT_COMPONENT("", SceneController_Logo);
