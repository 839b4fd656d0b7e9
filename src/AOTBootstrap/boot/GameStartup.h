// aot::GameStartup: the boot component, the entry point of the game.
//
// The boot scene carries one. When the engine starts it, it sets the quality settings, adds
// a HotUpdateLoader to its object and has the hot-update modules loaded; once they are loaded
// and verified it initialises the bundle registry and runs the start-up task: "scenes_core"
// and the essential bundles open side by side, the shaders are warmed up and the scene named
// `mainSceneName` loads. Afterwards the hot-update code calls the static operations below;
// they find the boot component (which survives scene changes) as the one live object of its
// type and run their tasks on it.
//
// The scene-bundle handles and flags are static: they live for the process and only
// ResetForHotupdate puts them back. Bundles are never closed here. Main thread only.
//
//   co_await aot::GameStartup::EnsureBattleScenesLoaded();
//   if (aot::GameStartup::BattleScenesReady()) engine::SceneManager::LoadScene("SceneBattle");
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "AOTBootstrap/MulticastAction.h"
#include "engine/Behaviour.h"
#include "engine/ResourceBundle.h"
#include "engine/Task.h"

namespace aot {

class GameStartup : public engine::Behaviour {
  public:
    // The scene the start-up loads; the boot scene sets it.
    std::string mainSceneName = "SceneLogo";

    static bool CoreScenesReady() { return s_coreScenesReady; }
    static bool BattleScenesReady() { return s_battleScenesReady; }

    // Starts the battle bundle's background load on the boot component; returns at once.
    static void StartLoadBattleScenes();
    // Tasks that end once the battle (or core) scene bundle is open, or its open failed.
    static engine::Task EnsureBattleScenesLoaded();
    static engine::Task EnsureCoreScenesLoaded();

    // First stage of the deferred preload: raises OnPreloadRemainingAtlasSubBundles.
    static void StartPreloadRemainingBundles();
    // Second stage: lifts the UI bundle block and starts the registry's remaining preload.
    static void ActuallyStartRemainingBundlesPreload();
    // Forgets the scene bundles and flags before a hot-update restart; closes nothing.
    static void ResetForHotupdate();

    // Raised by StartPreloadRemainingBundles; an exception from a subscriber reaches its caller.
    static MulticastAction OnPreloadRemainingAtlasSubBundles;

    // Registers the component type with the engine, so boot scenes can name it.
    static void RegisterType();

    // Implementation.
  protected:
    void Start() override;

  private:
    using BundleCallback = std::function<void(engine::Ref<engine::ResourceBundle>)>;

    static void ForceAOTGenericReferences();
    // Has the start-up task's bundles read ahead, while the hot-update load runs.
    static void PrefetchStartupBundles();
    // Where the start-up task opens "scenes_core": persistent if there, else streaming.
    static std::string CoreScenesLocation();
    // Where the hot-update load opens the module bundle, found the same way.
    static std::string ModuleBundleLocation();
    void OnHotUpdateLoaded();
    engine::Task LoadSceneFromAssetBundle();
    engine::Task LoadBundleAsync(std::string bundleName, BundleCallback onLoaded);
    engine::Task LoadBattleScenesInBackground();

    static bool s_coreScenesReady;
    static bool s_battleScenesReady;
    static engine::Ref<engine::ResourceBundle> s_coreSceneAB;
    static engine::Ref<engine::ResourceBundle> s_battleSceneAB;
    static bool _remainingBundlesPreloadStarted;
};

}  // namespace aot
