// The sample game's hot-update module: the first scene's controller. It does what a game's
// logo scene does with the boot layer: loads its login panel through the bundle registry,
// opens the battle scenes in the background, runs the two-stage deferred preload, calls the
// channel SDK, logs through the game log, and then ends the run. Given an update URL by the
// player, it first checks for a release through the update component, which applies bundles
// in place and asks for a fresh process for code.
#include <optional>
#include <string>
#include <utility>

#include "AOTBootstrap/boot/GameStartup.h"
#include "AOTBootstrap/bundles/HybridCLRPrefabLoader.h"
#include "AOTBootstrap/sdk/AndroidSDKBridge.h"
#include "LogLib/Log.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/SceneManager.h"
#include "profile/ProfileTimeUtil.h"
#include "runtime/HotUpdateModule.h"
#include "update/UpdateFlow.h"

// Test builds give other variants a tag, so a log shows which module booted.
#ifndef SAMPLE_BUILD
#define SAMPLE_BUILD "1"
#endif

AOT_MODULE("Assembly-CSharp", "1.0.0.0");

class SceneController_Logo : public engine::Behaviour {
  public:
    std::string loginPanel = "ui_root_login/LoginPanel";
    int framesToRun = 30;
    std::string bootScene = "Boot";

  protected:
    void Start() override { StartCoroutine(Run()); }

  private:
    engine::Task Run() {
        aot::Log::GetInstance();  // the game log writes nothing until its instance exists
        aot::Log::I("SceneController_Logo (build {0}) started in scene {1}",
                    {std::string(SAMPLE_BUILD), engine::SceneManager::GetActiveScene().name()});
        update::UpdateOptions options;
        options.bootScene = bootScene;
        updates_.emplace(std::move(options));
        co_await updates_->Run();
        if (updates_->Restarting())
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

    std::optional<update::UpdateFlow> updates_;  // made once the scene has set the fields

    AOT_FIELDS(SceneController_Logo, AOT_FIELD(loginPanel), AOT_FIELD(framesToRun),
               AOT_FIELD(bootScene))
};
AOT_COMPONENT("", SceneController_Logo);
