/*
 * Takes the boot from the first reads to the main scene, then serves later requests for the two
 * scene bundles. Start queues the reads ahead and runs the hot-update load, whose event
 * initialises the bundle registry and starts the start-up task. That task opens the core scenes
 * and the essential bundles together before it loads the main scene. The static operations look up
 * the boot component and run their tasks on it. They share the static handles and flags, which
 * tell whether a load is still needed until ResetForHotupdate clears them.
 */
#include "AOTBootstrap/boot/GameStartup.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "AOTBootstrap/BundleFileLocation.h"
#include "AOTBootstrap/TaggedLog.h"
#include "AOTBootstrap/bundles/HybridCLRPrefabLoader.h"
#include "AOTBootstrap/hotupdate/HotUpdateLoader.h"
#include "AOTGenericRef/StartupGenericReferences.h"
#include "core/Clock.h"
#include "core/Error.h"
#include "core/File.h"
#include "core/Trace.h"
#include "engine/Application.h"
#include "engine/GameObject.h"
#include "engine/QualitySettings.h"
#include "engine/SceneManager.h"
#include "engine/Shader.h"
#include "engine/TypeRegistry.h"
#include "engine/WebRequest.h"

namespace aot {

namespace {

constexpr TaggedLog kLog{"[GameStartup] "};
constexpr std::string_view kCoreScenes = "scenes_core";
constexpr std::string_view kBattleScenes = "scenes_battle";

GameStartup* FindBootComponent() {
    return engine::Object::FindObjectOfType<GameStartup>();
}

// Boot scenes name the component, so its type is known as soon as the boot layer is loaded.
[[maybe_unused]] const bool kTypeRegistered = (GameStartup::RegisterType(), true);

}  // namespace

bool GameStartup::s_coreScenesReady = false;
bool GameStartup::s_battleScenesReady = false;
engine::Ref<engine::ResourceBundle> GameStartup::s_coreSceneAB;
engine::Ref<engine::ResourceBundle> GameStartup::s_battleSceneAB;
// Guards the second stage of the deferred preload. The registry has a flag of the same name for
// its own task, and each class resets its own.
bool GameStartup::_remainingBundlesPreloadStarted = false;
MulticastAction GameStartup::OnPreloadRemainingAtlasSubBundles;

// Runs during static initialisation through kTypeRegistered, so it must not count on
// namespace-scope objects of other source files being constructed already.
void GameStartup::RegisterType() {
    engine::TypeRegistry::Instance().Register(
        {"GameStartup", [] { return std::make_unique<GameStartup>(); },
         [](engine::Component& component, std::string_view field, const engine::FieldValue& value) {
             // The setter knows one field, `mainSceneName`, and takes it only as text; another
             // field name or value type throws, so a mistake in a boot scene is not passed over in
             // silence.
             auto* text = std::get_if<std::string>(&value);
             if (field != "mainSceneName")
                 throw core::FormatError("GameStartup has no field '" + std::string(field) + "'");
             if (!text)
                 throw core::FormatError("GameStartup.mainSceneName takes a text");
             static_cast<GameStartup&>(component).mainSceneName = *text;
         }});
}

void GameStartup::Start() {
    // First: the reads ahead load nothing and log nothing, and the generic references' first
    // run in a process (their first thrown errors) would otherwise hold them back.
    PrefetchStartupBundles();
    ForceAOTGenericReferences();

    // Upload and streaming settings before anything is loaded (a read ahead loads nothing).
    engine::QualitySettings::setAsyncUploadBufferSize(256);
    engine::QualitySettings::setAsyncUploadTimeSlice(8);
    engine::QualitySettings::setStreamingMipmapsActive(true);
    engine::QualitySettings::setStreamingMipmapsMemoryBudget(512.0f);

    auto* loader = gameObject().AddComponent<HotUpdateLoader>();
    // Subscribed before the load is called: the load is synchronous, so a subscription made after
    // it could miss the event.
    loader->OnHotUpdateLoaded += [this] { OnHotUpdateLoaded(); };
    loader->LoadHotUpdateAssemblies();
    // No start-up task will ask for what was read.
    if (!loader->IsLoaded()) {
        engine::ResourceBundle::DropPrefetched();
        HybridCLRPrefabLoader::DropPreparedMapping();
    }
}

void GameStartup::PrefetchStartupBundles() {
    // The synchronous hot-update load keeps the main thread busy for its whole length. One
    // worker meanwhile reads the modules' symbols (the load's largest read) while a second
    // readies the module load, then reads the start-up task's bundles, whose opens find them
    // read when they run.
    std::vector<std::string> locations = {CoreScenesLocation()};
    // These come from the same persistent-else-streaming choice as the later opens, so that what
    // is read ahead is what the start-up task opens.
    for (std::string& location : HybridCLRPrefabLoader::EssentialPreloadLocations())
        locations.push_back(std::move(location));
    // The module bundle holds the modules' images and symbols, all of which the load reads.
    // The registry's mapping comes after them in the boot; it is read and parsed here too.
    auto prepare = [prepareModule = HotUpdateLoader::ModulePreparation(),
                    module = ModuleBundleLocation(),
                    prepareMapping = HybridCLRPrefabLoader::MappingPreparation()] {
        // The order follows the boot's needs: the module load comes first and the mapping last.
        // The closure only uses values captured on the main thread, because the application's
        // folders are read there and not on a worker.
        prepareModule();
        engine::ResourceBundle::PrereadPrefetched(module);
        prepareMapping();
    };
    engine::ResourceBundle::Prefetch(std::move(locations), std::move(prepare));
}

std::string GameStartup::ModuleBundleLocation() {
    const std::string name(core::PersistentFolders::kModuleBundle);
    std::string location = BundleFileLocation::Persistent(name);
    return core::File::Exists(location) ? location : BundleFileLocation::Streaming(name);
}

std::string GameStartup::CoreScenesLocation() {
    std::string location = BundleFileLocation::Persistent(kCoreScenes);
    return core::File::Exists(location) ? location : BundleFileLocation::Streaming(kCoreScenes);
}

void GameStartup::ForceAOTGenericReferences() {
    StartupGenericReferences::Run();
}

void GameStartup::OnHotUpdateLoaded() {
    // Comes before the task, so the mapping has been dealt with by the time the main scene's code
    // asks the registry for a resource.
    HybridCLRPrefabLoader::Initialize();
    kLog.Info("Hot update loaded, loading scene AB...");
    StartCoroutine(LoadSceneFromAssetBundle());
}

engine::Task GameStartup::LoadSceneFromAssetBundle() {
    core::TraceSpan span("startup task");
    kLog.Info("Loading scenes_core, essential Prefab bundles in parallel...");
    // Both tasks are started before either is awaited, so their opens overlap; awaiting this one
    // at once would put the essential bundles behind it.
    engine::TaskHandle core = StartCoroutine(LoadBundleAsync(
        std::string(kCoreScenes),
        [](engine::Ref<engine::ResourceBundle> bundle) { s_coreSceneAB = std::move(bundle); }));
    engine::TaskHandle essential =
        StartCoroutine(HybridCLRPrefabLoader::Instance().PreloadEssentialBundlesAsync());
    co_await core;

    if (!s_coreSceneAB) {
        // An essential open still running then reads its file itself.
        engine::ResourceBundle::DropPrefetched();
        kLog.Error("scenes_core AB not found! Falling back to Build Settings scene.");
        kLog.Error("This WILL cause 'script missing'! Please build scene AB first.");
        engine::SceneManager::LoadScene(mainSceneName);
        co_return;
    }
    // Raised without waiting for the essential bundles, so a caller of EnsureCoreScenesLoaded is
    // not held up by them.
    s_coreScenesReady = true;
    // An essential bundle that fails to open does not stop the boot: the preload leaves it out of
    // the table, and a later GetOrLoadBundle tries it again.
    co_await essential;
    // Only now have both groups of opens ended, so nothing in this task can still use the reads
    // ahead.
    engine::ResourceBundle::DropPrefetched();

    kLog.Info("Core + Essential Prefab loaded, loading scene: " + mainSceneName);
    kLog.Info("Warming up all shaders before scene load...");
    engine::Shader::WarmupAllShaders();
    kLog.Info("Shader warmup done");
    core::TraceSpan scene("main scene load", mainSceneName);
    engine::AsyncOperation sceneLoad = engine::SceneManager::LoadSceneAsync(mainSceneName);
    co_await sceneLoad;
    kLog.Info("Scene loaded successfully: " + mainSceneName);
}

// The name is taken by value, since the coroutine goes on after its caller's argument may be gone.
// When the task runs to its end, `onLoaded` is called once, with an empty reference if the open
// failed.
engine::Task GameStartup::LoadBundleAsync(std::string bundleName, BundleCallback onLoaded) {
    core::TraceSpan span("scene bundle load", bundleName);
    std::string location = BundleFileLocation::Persistent(bundleName);
    // Existence alone picks the copy: when the persistent file is there, the streaming one is not
    // tried, whatever the open gives.
    if (core::File::Exists(location)) {
        kLog.Info("Loading " + bundleName + " from persistent (hot update)");
    } else {
        location = BundleFileLocation::Streaming(bundleName);
        kLog.Info("Loading " + bundleName + " from streaming");
    }
    engine::BundleOpenOperation open = engine::ResourceBundle::LoadFromFileAsync(location);
    co_await open;
    onLoaded(open.assetBundle());
}

engine::Task GameStartup::LoadBattleScenesInBackground() {
    core::TraceSpan span("battle bundle load", kBattleScenes);
    if (s_battleSceneAB || s_battleScenesReady)
        co_return;
    kLog.Info("Loading scenes_battle in background (Ravelock)...");

    const std::string persistent = BundleFileLocation::Persistent(kBattleScenes);
    // The persistent copy is an ordinary file and is opened directly. The streaming copy goes
    // through a web request, whose error text lets the log tell a package without this bundle from
    // other failures.
    if (core::File::Exists(persistent)) {
        kLog.Info("Loading scenes_battle from persistent (hot update)");
        engine::BundleOpenOperation open = engine::ResourceBundle::LoadFromFileAsync(persistent);
        co_await open;
        s_battleSceneAB = open.assetBundle();
    } else {
        const std::string streaming = BundleFileLocation::Streaming(kBattleScenes);
        kLog.Info("Loading scenes_battle via Ravelock: " + streaming);
        // Held in the frame, so an abandoned task releases it too.
        std::optional<engine::WebRequest> request = engine::WebRequest::GetAssetBundle(streaming);
        engine::AsyncOperation sending = request->SendWebRequest();
        co_await sending;
        if (request->error().empty())
            s_battleSceneAB = request->bundle();
        else
            kLog.Warning(
                "scenes_battle not in StreamingAssets (lite APK mode), will be downloaded via "
                "hot update. Error: " +
                request->error());
        // Lets go of the request as soon as its result has been taken, rather than at the end of
        // the frame's life; the bundle stays held by s_battleSceneAB.
        request.reset();
    }

    // The flag follows the handle. After a failed load both stay clear, so a later call starts
    // another attempt.
    if (s_battleSceneAB) {
        s_battleScenesReady = true;
        kLog.Info("Battle scene AB loaded in background!");
    } else {
        kLog.Warning("Battle scene AB failed to load in background.");
    }
}

void GameStartup::StartLoadBattleScenes() {
    if (s_battleSceneAB || s_battleScenesReady)
        return;
    // The task needs a live component to run on; with none, the call starts nothing and leaves the
    // flags as they were.
    if (GameStartup* boot = FindBootComponent())
        boot->StartCoroutine(boot->LoadBattleScenesInBackground());
}

engine::Task GameStartup::EnsureBattleScenesLoaded() {
    if (s_battleScenesReady || s_battleSceneAB)
        co_return;
    kLog.Info("EnsureBattleScenesLoaded: loading on demand...");

    if (GameStartup* boot = FindBootComponent()) {
        engine::TaskHandle loading = boot->StartCoroutine(boot->LoadBattleScenesInBackground());
        // Waits for one attempt and returns whatever its outcome, so callers check
        // BattleScenesReady() before they open a battle scene.
        co_await loading;
        if (s_battleSceneAB) {
            s_battleScenesReady = true;
            kLog.Info("Battle scene AB loaded on demand!");
        }
        co_return;
    }
    // Without a boot component there is nothing to run a load on, so this checks once a frame
    // until another load has set the flag or the handle.
    while (!s_battleScenesReady && !s_battleSceneAB)
        co_await engine::NextFrame{};
}

engine::Task GameStartup::EnsureCoreScenesLoaded() {
    // The start-up task stores the handle in the open's callback and raises the flag only after
    // its wait, so either one counts as loaded.
    if (s_coreScenesReady || s_coreSceneAB)
        co_return;
    kLog.Info(
        "EnsureCoreScenesLoaded: scenes_core not loaded (hot-update restart), loading on "
        "demand...");

    if (GameStartup* boot = FindBootComponent()) {
        // This run's own slot: shared, so the open can finish even if this task is abandoned.
        auto slot = std::make_shared<engine::Ref<engine::ResourceBundle>>();
        // Named, not temporaries of the co_await: GCC 12 ends the lifetime of such
        // temporaries wrongly (a use after free under the sanitizers).
        engine::Task load = boot->LoadBundleAsync(
            std::string(kCoreScenes),
            [slot](engine::Ref<engine::ResourceBundle> bundle) { *slot = std::move(bundle); });
        engine::TaskHandle loading = boot->StartCoroutine(std::move(load));
        co_await loading;
        // The shared handle is written only on success, so a failed open here cannot wipe out a
        // bundle that another task stored meanwhile.
        if (*slot) {
            s_coreSceneAB = *slot;
            s_coreScenesReady = true;
            kLog.Info("Core scene AB loaded on demand!");
        } else {
            kLog.Error("scenes_core AB failed to load on demand!");
        }
        co_return;
    }
    while (!s_coreScenesReady && !s_coreSceneAB)
        co_await engine::NextFrame{};
}

void GameStartup::StartPreloadRemainingBundles() {
    core::TraceSpan span("deferred preload: mark resident bundles");
    // This stage reads the flag but does not set it. Until the second stage has run, every call
    // raises the event again, so subscribers must bear being called more than once.
    if (_remainingBundlesPreloadStarted) {
        kLog.Info("StartPreloadRemainingBundles already called, skip duplicate call");
        return;
    }
    if (!OnPreloadRemainingAtlasSubBundles.empty()) {
        kLog.Info(
            "Marking resident bundles (no resprefab preload here, deferred to after home "
            "visible)");
        OnPreloadRemainingAtlasSubBundles.Invoke();
    }
    kLog.Info(
        "StartPreloadRemainingBundles: resident bundles marked, resprefab preload DEFERRED (will "
        "start 15s after home visible)");
}

void GameStartup::ActuallyStartRemainingBundlesPreload() {
    core::TraceSpan span("deferred preload: start");
    if (_remainingBundlesPreloadStarted) {
        kLog.Info("ActuallyStartRemainingBundlesPreload already started, skip");
        return;
    }
    // Raised before anything starts, so a second call ends at the check above; only
    // ResetForHotupdate lowers it again.
    _remainingBundlesPreloadStarted = true;

    GameStartup* boot = FindBootComponent();
    if (!boot)
        return;
    // Lifted before the preload starts, so "resprefab_ui" can be loaded on demand while other
    // bundles are still opening. The preload itself does not test the block.
    HybridCLRPrefabLoader::UnblockResprefabUI();
    kLog.Info("Actually starting resprefab bundles preload (home visible, safe to load) at " +
              core::Clock::Current().LocalNow().ToTimeText());
    boot->StartCoroutine(HybridCLRPrefabLoader::Instance().PreloadRemainingBundlesAsync());
}

void GameStartup::ResetForHotupdate() {
    core::TraceSpan span("reset", "GameStartup");
    _remainingBundlesPreloadStarted = false;
    // Flags and handles have to be cleared together: the load operations take either one as proof
    // that the bundle is there, so a leftover would make them skip the load after the restart.
    s_coreScenesReady = false;
    s_battleScenesReady = false;
    s_coreSceneAB = nullptr;
    s_battleSceneAB = nullptr;
    // Bytes read before the restart must not serve an open after it, when a hot update may have
    // put other files in place.
    engine::ResourceBundle::DropPrefetched();
    kLog.Info(
        "ResetForHotupdate: all static flags reset (including _remainingBundlesPreloadStarted)");
}

}  // namespace aot
