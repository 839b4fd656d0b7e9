// The boot component, frame by frame, on devices the tests pack: the start-up from a boot
// scene, the scene bundles on demand, the deferred preload and the restart reset.
#include "AOTBootstrap/boot/GameStartup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "AOTBootstrap/bundles/HybridCLRPrefabLoader.h"
#include "AOTBootstrap/hotupdate/HotUpdateLoader.h"
#include "core/Clock.h"
#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/EngineLog.h"
#include "engine/GameObject.h"
#include "engine/LogCapture.h"
#include "engine/QualitySettings.h"
#include "engine/ResourceBundle.h"
#include "engine/SceneManager.h"
#include "engine/Shader.h"
#include "engine/TypeRegistry.h"
#include "engine/Workers.h"
#include "support/TestDevice.h"
#include "testing/EngineTestPeer.h"
#include "testing/HeldWorkers.h"
#include "testing/QualitySettingsTestPeer.h"
#include "testing/SceneManagerTestPeer.h"

namespace {

using aot::GameStartup;
using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing_support::Bytes;
using testing_support::HeldWorkers;
using testing_support::TestDevice;
using Where = TestDevice::Where;

// Long enough for any open on a loaded machine (a first error captures its stack, which reads
// debug information); frames are paced so the wait is in time, not in a frame count.
const engine::RunLimits kPatience{.maxSeconds = std::chrono::seconds(20),
                                  .frameTime = std::chrono::milliseconds(1)};

// The field value reaches the component's mainSceneName when the scene is loaded, and the start-up
// then loads the scene of that name; the tests read "SceneMain" back from the log, the active
// scene and the component.
constexpr char kBootScene[] = R"({"objects": [{"name": "Boot", "components": [
    {"type": "GameStartup", "fields": {"mainSceneName": "SceneMain"}}]}]})";
// Serves as the content of every scene but the boot scene, Arena included. Since the copies are
// alike, a test tells them apart by scene name or by source().
constexpr char kMainScene[] = R"({"objects": [{"name": "MainRoot"}]})";
constexpr char kShader[] = R"(Shader "Test/Core" { Pass { } })";

// The bytes are read from the fixture folder and written into each test's own device, so a test
// may remove or replace the device's copy without touching the fixture.
Bytes GoodModule() {
    return TestDevice::ReadFile(TestDevice::Fixture("hotupdate/Good/Assembly-CSharp.dll"));
}

class GameStartupTest : public testing::Test {
  protected:
    void SetUp() override {
        engine::EngineTestPeer::Reset();
        engine::SceneManagerTestPeer::Reset();
        engine::QualitySettingsTestPeer::Reset();
        GameStartup::ResetForHotupdate();
        GameStartup::OnPreloadRemainingAtlasSubBundles.Clear();
        aot::HybridCLRPrefabLoader::ResetForHotupdate();
        TestDevice::TrustTestModules();
        log_.Clear();
    }
    void TearDown() override {
        engine::ResourceBundle::UnloadAllAssetBundles(false);
        engine::EngineTestPeer::Reset();
    }

    // A device that boots: the boot scene built in, the module loose in the package.
    void Bootable(TestDevice& device, bool withCoreScenes = true) {
        // Both scenes are built in: Boot has to load before any bundle is open, and SceneMain is
        // the copy the start-up falls back to when the core bundle cannot be found.
        device.Builtin("scenes.txt", "Scenes/Boot.scene\nScenes/SceneMain.scene\n");
        device.Builtin("Scenes/Boot.scene", kBootScene);
        device.Builtin("Scenes/SceneMain.scene", kMainScene);
        device.Streaming("HotUpdateDlls/Assembly-CSharp.dll", GoodModule());
        // The bundle carries SceneMain under the same path as the built-in copy, so a finished
        // boot alone does not show which was used; source() does. It also carries the shader that
        // the warm-up has to prepare.
        if (withCoreScenes)
            device.Bundle(
                Where::Streaming, "scenes_core",
                {{"Scenes/SceneMain.scene", kMainScene}, {"Shaders/Core.shader", kShader}});
    }

    // Opens the boot scene and runs frames until `done`.
    void Boot(const std::function<bool()>& done) {
        // A failed ASSERT leaves only this helper, not the test that called it. RunUntil can also
        // end at the limits of kPatience with `done` still false, so callers check the outcome
        // again themselves.
        ASSERT_TRUE(engine::SceneManager::LoadScene("Boot"));
        engine::Engine::RunUntil(done, kPatience);
    }
    // Compares whole texts, not parts: "[GameStartup] Loading scenes_core" does not match a logged
    // "[GameStartup] Loading scenes_core from streaming". A negative check with a shortened text
    // would therefore pass for nothing.
    static bool Logged(const engine::LogCapture& log, std::string_view text) {
        auto texts = log.texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    bool Logged(std::string_view text) const { return Logged(log_, text); }
    // Keeps the order of the log and drops the lines of the other loaders, such as
    // "[HotUpdateLoader]", so the exact lists in the tests depend on the boot component alone.
    std::vector<std::string> StartupLines() const {
        std::vector<std::string> lines;
        for (const auto& text : log_.texts())
            if (text.starts_with("[GameStartup]"))
                lines.push_back(text);
        return lines;
    }
    // Runs frames until `handle` ended.
    static void Finish(const engine::TaskHandle& handle) {
        // The run ends on the handle or on the time limit; the ASSERT after it turns a task that
        // hangs into a failure.
        engine::Engine::RunUntil([&] { return handle.done(); }, kPatience);
        ASSERT_TRUE(handle.done());
    }
    // Searched anew on each call, so it gives null when no boot object was made or once it has
    // been destroyed; tests check for null before they use the result.
    static GameStartup* BootComponent() { return engine::Object::FindObjectOfType<GameStartup>(); }
    // A hot update puts "scenes_core" into the persistent folder; the on-demand load opens it.
    void ReopenCoreFromPersistent(TestDevice& device) {
        // Two things must hold on entry: a boot component is alive, since the task otherwise waits
        // without end, and no "scenes_core" is open, since the engine would refuse a second one of
        // that name.
        device.Bundle(Where::Persistent, "scenes_core", {{"Scenes/SceneMain.scene", kMainScene}});
        log_.Clear();
        Finish(engine::Engine::StartTask(GameStartup::EnsureCoreScenesLoaded()));
        EXPECT_THAT(StartupLines(),
                    ElementsAre("[GameStartup] EnsureCoreScenesLoaded: scenes_core not loaded "
                                "(hot-update restart), loading on demand...",
                                "[GameStartup] Loading scenes_core from persistent (hot update)",
                                "[GameStartup] Core scene AB loaded on demand!"));
        EXPECT_TRUE(GameStartup::CoreScenesReady());
    }

    engine::LogCapture log_;
    engine::QualityWriteRecord qualityWrites_;
};

TEST_F(GameStartupTest, BootSceneRunsTheWholeStartUpToTheMainScene) {
    TestDevice device;
    Bootable(device);
    device.Open();

    Boot([this] { return Logged("[GameStartup] Scene loaded successfully: SceneMain"); });

    EXPECT_THAT(
        StartupLines(),
        ElementsAre("[GameStartup] Hot update loaded, loading scene AB...",
                    "[GameStartup] Loading scenes_core, essential Prefab bundles in parallel...",
                    "[GameStartup] Loading scenes_core from streaming",
                    "[GameStartup] Core + Essential Prefab loaded, loading scene: SceneMain",
                    "[GameStartup] Warming up all shaders before scene load...",
                    "[GameStartup] Shader warmup done",
                    "[GameStartup] Scene loaded successfully: SceneMain"));
    // The quality settings come first, in their order.
    using Write = engine::QualityWrite;
    EXPECT_THAT(qualityWrites_.writes(),
                ElementsAre(Write{"asyncUploadBufferSize", 256}, Write{"asyncUploadTimeSlice", 8},
                            Write{"streamingMipmapsActive", true},
                            Write{"streamingMipmapsMemoryBudget", 512.0f}));
    EXPECT_TRUE(GameStartup::CoreScenesReady());
    EXPECT_TRUE(aot::HybridCLRPrefabLoader::IsInitialized());
    // The registry is initialised before the start-up task begins: its mapping line first.
    const auto texts = log_.texts();
    const auto at = [&](std::string_view start) {
        return std::find_if(texts.begin(), texts.end(),
                            [&](const std::string& t) { return t.starts_with(start); }) -
               texts.begin();
    };
    EXPECT_LT(at("[HybridCLRPrefabLoader] Mapping"), at("[GameStartup] Hot update loaded"));
    // The core bundle's shader was really prepared, not only announced.
    engine::Ref<engine::ResourceBundle> core;
    for (const auto& bundle : engine::ResourceBundle::GetAllLoadedAssetBundles())
        if (bundle->name() == "scenes_core")
            core = bundle;
    ASSERT_TRUE(core);
    auto shader = core->LoadAsset<engine::Shader>("Shaders/Core.shader");
    ASSERT_TRUE(shader);
    EXPECT_TRUE(shader->prepared());
    // The main scene came from the core bundle and the boot object survived it.
    EXPECT_EQ(engine::SceneManager::GetActiveScene().name(), "SceneMain");
    EXPECT_EQ(engine::SceneManager::GetActiveScene().source(), "scenes_core");
    ASSERT_NE(BootComponent(), nullptr);
    EXPECT_EQ(aot::HotUpdateLoader::Instance()->gameObject().GetComponent<GameStartup>(),
              BootComponent());
    EXPECT_EQ(BootComponent()->mainSceneName, "SceneMain");
}

// A component of the main scene: whether the core bundle's shader was prepared when it woke.
class WarmupWitness : public engine::Behaviour {
  public:
    static inline std::optional<bool> shaderPrepared;

  protected:
    void Awake() override {
        for (const auto& bundle : engine::ResourceBundle::GetAllLoadedAssetBundles())
            if (bundle->name() == "scenes_core")
                if (auto shader = bundle->LoadAsset<engine::Shader>("Shaders/Core.shader"))
                    shaderPrepared = shader->prepared();
    }
};

TEST_F(GameStartupTest, ShadersAreWarmedUpBeforeTheMainSceneLoads) {
    static const bool registered = [] {
        engine::TypeRegistry::Instance().Register(
            {"WarmupWitness", [] { return std::make_unique<WarmupWitness>(); },
             [](engine::Component&, std::string_view, const engine::FieldValue&) {}});
        return true;
    }();
    ASSERT_TRUE(registered);
    TestDevice device;
    Bootable(device, /*withCoreScenes=*/false);
    device.Bundle(
        Where::Streaming, "scenes_core",
        {{"Scenes/SceneMain.scene",
          R"({"objects": [{"name": "Witness", "components": [{"type": "WarmupWitness"}]}]})"},
         {"Shaders/Core.shader", kShader}});
    device.Open();
    WarmupWitness::shaderPrepared.reset();

    Boot([this] { return Logged("[GameStartup] Scene loaded successfully: SceneMain"); });

    EXPECT_EQ(WarmupWitness::shaderPrepared, std::optional<bool>(true));
}

TEST_F(GameStartupTest, PersistentCoreScenesWinOverThePackagedOnes) {
    TestDevice device;
    Bootable(device);
    // Added after Bootable, so "scenes_core" exists in both places at once; with only one copy the
    // test could not show which has priority.
    device.Bundle(Where::Persistent, "scenes_core", {{"Scenes/SceneMain.scene", kMainScene}});
    device.OpenApk();

    Boot([this] { return Logged("[GameStartup] Scene loaded successfully: SceneMain"); });

    EXPECT_TRUE(Logged("[GameStartup] Loading scenes_core from persistent (hot update)"));
    EXPECT_FALSE(Logged("[GameStartup] Loading scenes_core from streaming"));
    EXPECT_THAT(engine::SceneManager::GetActiveScene().source(), "scenes_core");
}

TEST_F(GameStartupTest, MissingCoreScenesFallBackToTheBuiltInSceneWithoutWarmup) {
    TestDevice device;
    // Leaves SceneMain only as a built-in scene, while the module still loads, so the start-up
    // gets as far as looking for the core bundle.
    Bootable(device, /*withCoreScenes=*/false);
    device.Open();

    // The fallback writes no success line, so the wait is on the scene itself.
    Boot([] { return engine::SceneManager::GetActiveScene().name() == "SceneMain"; });
    // One more frame lets code that runs after the scene change write its lines, so an unexpected
    // sixth line is counted below.
    engine::Engine::Tick();

    auto lines = StartupLines();
    // An ASSERT, because indexes 3 and 4 are read next and a shorter list would be read past its
    // end.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3],
              "[GameStartup] scenes_core AB not found! Falling back to Build Settings scene.");
    EXPECT_EQ(lines[4],
              "[GameStartup] This WILL cause 'script missing'! Please build scene AB first.");
    EXPECT_EQ(engine::SceneManager::GetActiveScene().name(), "SceneMain");
    // Proves the fallback: both copies share the name SceneMain, and only the source tells them
    // apart.
    EXPECT_EQ(engine::SceneManager::GetActiveScene().source(), "builtin");
    EXPECT_FALSE(GameStartup::CoreScenesReady());
    EXPECT_FALSE(Logged("[GameStartup] Shader warmup done"));

    // The core bundle arrives with a hot update: the on-demand load opens it from there.
    ReopenCoreFromPersistent(device);
}

// The essential preload held back: its opens queue behind busy workers, submitted once the
// core scene bundle's open is on its way. Meanwhile game code sees the core flag already set,
// and without "scenes_core" the fallback scene is already loaded: neither waits for it.
TEST_F(GameStartupTest, NeitherTheCoreFlagNorTheFallbackWaitsForTheEssentialPreload) {
    for (bool withCore : {true, false}) {
        SCOPED_TRACE(withCore ? "with scenes_core" : "without scenes_core");
        SetUp();
        TestDevice device;
        Bootable(device, withCore);
        device.Open();
        std::optional<HeldWorkers> held;
        auto hold = engine::EngineLog::AddListener([&](const engine::LogEntry& e) {
            if (!held && e.text.starts_with("[HybridCLRPrefabLoader] Preloading 3 essential"))
                held.emplace();
        });
        const auto preloadEnded = [this] {
            const auto texts = log_.texts();
            return std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
                return t.starts_with("[HybridCLRPrefabLoader] Essential preload done!");
            });
        };
        const auto seen = [withCore] {
            return withCore ? GameStartup::CoreScenesReady()
                            : engine::SceneManager::GetActiveScene().name() == "SceneMain";
        };

        Boot(seen);
        ASSERT_TRUE(held.has_value());
        EXPECT_TRUE(seen());
        EXPECT_FALSE(preloadEnded());
        EXPECT_EQ(Logged("[GameStartup] scenes_core AB not found! Falling back to Build "
                         "Settings scene."),
                  !withCore);

        held->Release();
        engine::Engine::RunUntil(preloadEnded, kPatience);
        EXPECT_TRUE(preloadEnded());
        if (withCore) {
            engine::Engine::RunUntil(
                [this] { return Logged("[GameStartup] Scene loaded successfully: SceneMain"); },
                kPatience);
            EXPECT_EQ(engine::SceneManager::GetActiveScene().source(), "scenes_core");
        }
        TearDown();
    }
}

TEST_F(GameStartupTest, FailedHotUpdateLoadWritesNoStartupLine) {
    struct Case {
        const char* what;
        const char* module;  // nullptr: none in the package
        const char* lastError;
    };
    // `lastError` is compared as a prefix, so the second row can leave out the exception text that
    // follows the colon.
    const Case cases[] = {
        {"no module", nullptr,
         "[HotUpdateLoader]   3. Did you re-export Android project after copying DLLs?"},
        {"damaged module", "not a module", "[HotUpdateLoader] Exception during loading: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework runs SetUp and TearDown once for the whole test, so each row calls them
        // itself to start from clean state. The first SetUp and the last TearDown thus run twice
        // in a row, which both must stand.
        SetUp();
        TestDevice device;
        Bootable(device);
        // Bootable packed a good module. It is taken out again before the device opens, and the
        // second row then writes plain text under the same name.
        std::filesystem::remove(device.packageDir() + "/assets/HotUpdateDlls/Assembly-CSharp.dll");
        if (c.module)
            device.Streaming("HotUpdateDlls/Assembly-CSharp.dll", std::string_view(c.module));
        device.Open();

        // A failed load has no closing line common to both rows, so the test runs to frame 20 and
        // then looks at what was logged.
        Boot([] { return engine::Engine::frameCount() >= 20; });

        auto errors = log_.texts(engine::LogChannel::Error);
        // Guards errors.back(), which is undefined on an empty vector.
        ASSERT_FALSE(errors.empty());
        EXPECT_THAT(errors.back(), testing::StartsWith(c.lastError));
        EXPECT_THAT(StartupLines(), IsEmpty());
        // Still the boot scene: the failure stopped the start-up before any scene load, which the
        // empty list of start-up lines shows too.
        EXPECT_EQ(engine::SceneManager::GetActiveScene().name(), "Boot");
        TearDown();
    }
}

// Scene bundles on demand.

class BattleScenesTest : public GameStartupTest {
  protected:
    // A booted device in the main scene, with or without a packaged battle bundle.
    void BootTo(TestDevice& device, bool apk, bool withBattle) {
        Bootable(device);
        // Arena is packed in this bundle only, so SceneManager::Exists("Arena") tells whether the
        // battle bundle is really open.
        if (withBattle)
            device.Bundle(Where::Streaming, "scenes_battle", {{"Scenes/Arena.scene", kMainScene}});
        apk ? device.OpenApk() : device.Open();
        Boot([this] { return Logged("[GameStartup] Scene loaded successfully: SceneMain"); });
        // Boot may have ended at its time limit, so the success line is checked here once more. A
        // failure is recorded but leaves only BootTo.
        ASSERT_TRUE(Logged("[GameStartup] Scene loaded successfully: SceneMain"));
        ASSERT_NE(BootComponent(), nullptr);
        // Drops the boot's lines, so the lists in the tests start with the first battle line.
        log_.Clear();
    }
};

TEST_F(BattleScenesTest, OnDemandLoadLogsItsFiveLinesInOrder) {
    TestDevice device;
    BootTo(device, /*apk=*/true, /*withBattle=*/true);

    Finish(engine::Engine::StartTask(GameStartup::EnsureBattleScenesLoaded()));

    // The log line carries the full path, so the expected text is built from the application's
    // streaming path, which is read after the device was opened.
    const std::string location =
        engine::Application::streamingAssetsPath() + "/AssetbundlesCache/scenes_battle";
    EXPECT_THAT(StartupLines(),
                ElementsAre("[GameStartup] EnsureBattleScenesLoaded: loading on demand...",
                            "[GameStartup] Loading scenes_battle in background (Ravelock)...",
                            "[GameStartup] Loading scenes_battle via Ravelock: " + location,
                            "[GameStartup] Battle scene AB loaded in background!",
                            "[GameStartup] Battle scene AB loaded on demand!"));
    EXPECT_TRUE(GameStartup::BattleScenesReady());
    EXPECT_TRUE(engine::SceneManager::Exists("Arena"));

    // Present already: the task ends in its first step, silently.
    log_.Clear();
    // No frame is run between the start and the check, so the task has to end inside StartTask
    // itself.
    auto again = engine::Engine::StartTask(GameStartup::EnsureBattleScenesLoaded());
    EXPECT_TRUE(again.done());
    EXPECT_THAT(StartupLines(), IsEmpty());
}

TEST_F(BattleScenesTest, LiteApkWarnsThenOpensTheHotUpdatedCopy) {
    TestDevice device;
    BootTo(device, /*apk=*/true, /*withBattle=*/false);

    // Finish also asserts that the task ends although the bundle cannot be opened: a failed load
    // must not leave its caller waiting.
    Finish(engine::Engine::StartTask(GameStartup::EnsureBattleScenesLoaded()));
    auto warnings = log_.texts(engine::LogChannel::Warning);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_THAT(warnings[0],
                testing::StartsWith("[GameStartup] scenes_battle not in StreamingAssets (lite APK "
                                    "mode), will be downloaded via hot update. Error: "));
    // The text after "Error: " comes from the engine and is not fixed here; being longer than the
    // prefix shows that some reason was given.
    EXPECT_GT(warnings[0].size(),
              std::string("[GameStartup] scenes_battle not in StreamingAssets (lite APK "
                          "mode), will be downloaded via hot update. Error: ")
                  .size());
    EXPECT_EQ(warnings[1], "[GameStartup] Battle scene AB failed to load in background.");
    EXPECT_FALSE(GameStartup::BattleScenesReady());

    device.Bundle(Where::Persistent, "scenes_battle", {{"Scenes/Arena.scene", kMainScene}});
    log_.Clear();
    // The earlier failure does not bar another try. No handle is kept, so the wait is on
    // BattleScenesReady; no frame follows it, so the closing line must be in the log by the time
    // the flag reads true.
    GameStartup::StartLoadBattleScenes();
    engine::Engine::RunUntil([] { return GameStartup::BattleScenesReady(); }, kPatience);
    EXPECT_THAT(StartupLines(),
                ElementsAre("[GameStartup] Loading scenes_battle in background (Ravelock)...",
                            "[GameStartup] Loading scenes_battle from persistent (hot update)",
                            "[GameStartup] Battle scene AB loaded in background!"));
}

TEST_F(BattleScenesTest, TwoBackgroundLoadsAtOnceBothEndAndTheBundleIsReady) {
    TestDevice device;
    BootTo(device, /*apk=*/false, /*withBattle=*/true);

    // Holds the workers so that neither load can finish before both have begun. Without it the
    // first might be ready early, and the second would end silently as already present, leaving
    // one line instead of two.
    HeldWorkers held;
    GameStartup::StartLoadBattleScenes();
    auto ensure = engine::Engine::StartTask(GameStartup::EnsureBattleScenesLoaded());
    held.Release();
    Finish(ensure);
    // No condition is given, so exactly the frame limit ends the run. The first load has no handle
    // to wait on; these five frames let it end as well.
    engine::Engine::RunUntil({}, {.maxFrames = 5});

    auto lines = StartupLines();
    // Counts one line instead of comparing the list, because the order in which the two loads
    // write their other lines is left open.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[GameStartup] Loading scenes_battle in background (Ravelock)..."),
              2);
    EXPECT_TRUE(GameStartup::BattleScenesReady());
    // The second open of the same bundle name is refused by the engine; the first one stays.
    EXPECT_TRUE(engine::SceneManager::Exists("Arena"));
}

TEST_F(BattleScenesTest, WithoutABootComponentTheTasksWaitFrameByFrame) {
    TestDevice device;
    device.Open();  // nothing booted: no GameStartup anywhere
    // Each ensure task writes its first line at once and then waits for a boot component.
    // StartLoadBattleScenes has nothing to run on and returns without a line, so two lines are
    // expected from three calls.
    auto core = engine::Engine::StartTask(GameStartup::EnsureCoreScenesLoaded());
    auto battle = engine::Engine::StartTask(GameStartup::EnsureBattleScenesLoaded());
    GameStartup::StartLoadBattleScenes();
    engine::Engine::RunUntil({}, {.maxFrames = 10});
    EXPECT_FALSE(core.done());
    EXPECT_FALSE(battle.done());
    EXPECT_THAT(StartupLines(),
                ElementsAre("[GameStartup] EnsureCoreScenesLoaded: scenes_core not loaded "
                            "(hot-update restart), loading on demand...",
                            "[GameStartup] EnsureBattleScenesLoaded: loading on demand..."));
}

TEST_F(BattleScenesTest, AbandonedBackgroundLoadReleasesItsRequest) {
    TestDevice device;
    BootTo(device, /*apk=*/true, /*withBattle=*/true);

    {
        // The block limits the hold: the boot object has to be destroyed while the request is
        // still held back, before `held` goes out of scope.
        HeldWorkers held;
        GameStartup::StartLoadBattleScenes();
        // The boot object dies while the request is in flight: its tasks are abandoned. A
        // request that outlived its task would still deliver its bundle into the loaded list.
        engine::Object::DestroyImmediate(&BootComponent()->gameObject());
    }
    // Fifty frames of one millisecond give a surviving request about 50 ms to deliver its bundle.
    // Without this wait the checks below could pass merely because they came too early.
    engine::Engine::RunUntil({}, {.maxFrames = 50, .frameTime = std::chrono::milliseconds(1)});

    EXPECT_FALSE(GameStartup::BattleScenesReady());
    for (const auto& bundle : engine::ResourceBundle::GetAllLoadedAssetBundles())
        EXPECT_NE(bundle->name(), "scenes_battle");
    EXPECT_FALSE(Logged("[GameStartup] Battle scene AB loaded in background!"));
}

// Deferred preload and reset.

TEST_F(GameStartupTest, DeferredPreloadStagesAndTheirSkipLines) {
    // No device is opened, so there is no boot component, and both stages are tested on their
    // static state alone.
    int raised = 0;
    GameStartup::StartPreloadRemainingBundles();  // no subscriber: only the last line
    GameStartup::OnPreloadRemainingAtlasSubBundles += [&] { ++raised; };
    GameStartup::StartPreloadRemainingBundles();
    GameStartup::StartPreloadRemainingBundles();
    EXPECT_EQ(raised, 2);
    const std::string marking =
        "[GameStartup] Marking resident bundles (no resprefab preload here, deferred to after home "
        "visible)";
    const std::string deferred =
        "[GameStartup] StartPreloadRemainingBundles: resident bundles marked, resprefab preload "
        "DEFERRED (will start 15s after home visible)";
    // Three calls give five lines: the first has no subscriber and writes only `deferred`, the
    // other two write `marking`, raise the event and write `deferred`. The first stage therefore
    // repeats until the second one has run.
    EXPECT_THAT(StartupLines(), ElementsAre(deferred, marking, deferred, marking, deferred));

    // The second stage sets the flag even with no boot component, and starts nothing.
    log_.Clear();
    GameStartup::ActuallyStartRemainingBundlesPreload();
    EXPECT_THAT(StartupLines(), IsEmpty());
    // The flag set by the call before makes both stages refuse from here on: each writes its skip
    // line, and `raised` stays at 2.
    GameStartup::ActuallyStartRemainingBundlesPreload();
    GameStartup::StartPreloadRemainingBundles();
    EXPECT_EQ(raised, 2);
    EXPECT_THAT(
        StartupLines(),
        ElementsAre(
            "[GameStartup] ActuallyStartRemainingBundlesPreload already started, skip",
            "[GameStartup] StartPreloadRemainingBundles already called, skip duplicate call"));

    // After the reset the first stage raises again.
    GameStartup::ResetForHotupdate();
    // The subscriber outlived the reset, so clearing the flag is enough for the count to go from 2
    // to 3.
    GameStartup::StartPreloadRemainingBundles();
    EXPECT_EQ(raised, 3);
}

// The event is raised between the two lines of the first stage. The exception passes through
// unhandled, so the marking line is already written and the deferred line never follows.
TEST_F(GameStartupTest, ThrowingSubscriberReachesTheCallerAndStopsTheLastLine) {
    GameStartup::OnPreloadRemainingAtlasSubBundles +=
        [] { throw std::runtime_error("atlas broke"); };
    EXPECT_THROW(GameStartup::StartPreloadRemainingBundles(), std::runtime_error);
    auto lines = StartupLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("Marking resident bundles"));
}

TEST_F(BattleScenesTest, SecondStageStartsTheRemainingPreloadWithTheTime) {
    TestDevice device;
    BootTo(device, /*apk=*/false, /*withBattle=*/false);
    core::TestClock clock;
    // Every field needs padding when printed: hour 9, minute 5, second 7 and millisecond 42 must
    // read 09:05:07.042, so a formatter that drops leading zeros fails.
    clock.SetLocal({2026, 12, 23, 9, 5, 7, 42});
    // Declared after `clock`, so it is destroyed first and the test clock is no longer in use when
    // it goes away.
    core::ScopedClock use(clock);

    GameStartup::ActuallyStartRemainingBundlesPreload();
    EXPECT_TRUE(Logged("[HybridCLRPrefabLoader] resprefabUI unblocked at 09:05:07.042"));
    EXPECT_TRUE(
        Logged("[GameStartup] Actually starting resprefab bundles preload (home visible, "
               "safe to load) at 09:05:07.042"));
    // The registry's remaining preload was started: a second run is refused.
    log_.Clear();
    // The skip line comes from the prefab registry, not from GameStartup, so it shows that the
    // second stage really handed the work on. The refused task must still end.
    Finish(engine::Engine::StartTask(
        aot::HybridCLRPrefabLoader::Instance().PreloadRemainingBundlesAsync()));
    EXPECT_TRUE(
        Logged("[HybridCLRPrefabLoader] PreloadRemainingBundlesAsync already "
               "started/finished, skip duplicate call"));
}

TEST_F(BattleScenesTest, ResetForgetsHandlesAndFlagsButClosesNothing) {
    TestDevice device;
    BootTo(device, /*apk=*/false, /*withBattle=*/true);
    Finish(engine::Engine::StartTask(GameStartup::EnsureBattleScenesLoaded()));
    ASSERT_TRUE(GameStartup::CoreScenesReady());
    ASSERT_TRUE(GameStartup::BattleScenesReady());
    int raised = 0;
    GameStartup::OnPreloadRemainingAtlasSubBundles += [&] { ++raised; };
    // Sets the started flag, so the reset has something to clear. Otherwise the first stage would
    // run further down whether or not the reset worked.
    GameStartup::ActuallyStartRemainingBundlesPreload();
    // Kept to compare after the reset: the same pointer shows that the component was left alone,
    // not made anew.
    auto* boot = BootComponent();
    log_.Clear();

    GameStartup::ResetForHotupdate();

    EXPECT_THAT(StartupLines(),
                ElementsAre("[GameStartup] ResetForHotupdate: all static flags reset "
                            "(including _remainingBundlesPreloadStarted)"));
    EXPECT_FALSE(GameStartup::CoreScenesReady());
    EXPECT_FALSE(GameStartup::BattleScenesReady());
    std::vector<std::string> open;
    for (const auto& bundle : engine::ResourceBundle::GetAllLoadedAssetBundles())
        open.push_back(bundle->name());
    // A superset, because the start-up opens essential prefab bundles too, and their names do not
    // matter here.
    EXPECT_THAT(open, testing::IsSupersetOf({"scenes_core", "scenes_battle"}));
    EXPECT_EQ(BootComponent(), boot);
    EXPECT_EQ(boot->mainSceneName, "SceneMain");
    GameStartup::StartPreloadRemainingBundles();
    EXPECT_EQ(raised, 1);  // subscribers kept, first stage open again

    // The core bundle is still open under its name, so the on-demand reopen is refused by the
    // engine and reports its failure; the game closes old bundles before reopening them.
    log_.Clear();
    // The reset dropped the handle, so the task tries to open the bundle again instead of ending
    // silently as it would with a ready one.
    Finish(engine::Engine::StartTask(GameStartup::EnsureCoreScenesLoaded()));
    EXPECT_TRUE(Logged("[GameStartup] scenes_core AB failed to load on demand!"));
    EXPECT_FALSE(GameStartup::CoreScenesReady());
    // Once the game has closed the old bundle, the on-demand load opens it again, from the
    // persistent folder when a hot update put one there.
    for (const auto& bundle : engine::ResourceBundle::GetAllLoadedAssetBundles())
        if (bundle->name() == "scenes_core")
            bundle->Unload(false);
    GameStartup::ResetForHotupdate();
    ReopenCoreFromPersistent(device);
    // Reset twice in a row is harmless.
    GameStartup::ResetForHotupdate();
    // Runs on flags that are already cleared, and must leave them so.
    GameStartup::ResetForHotupdate();
    EXPECT_FALSE(GameStartup::CoreScenesReady());
}

}  // namespace
