// The registry's mapping load and its asset loads, on real bundle files in a device folder and
// in an APK.
#include "AOTBootstrap/bundles/HybridCLRPrefabLoader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RegistryTestSupport.h"
#include "engine/Application.h"
#include "engine/GameObject.h"
#include "engine/Resources.h"
#include "engine/TextAsset.h"
#include "pipeline/ZipWriter.h"

namespace aot::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const char* const kMapping =
    "# test mapping\n"
    "ui_root_login/panel|resprefab_ui_login|UI/Login/LoginPanel.prefab\n"
    "ui_root_notice/board|resprefab_ui_notice|UI/Notice/NoticeBoard.prefab\n"
    "ui_root_main/panel|resprefab_ui|NoSuchAsset\n"
    "UI_Root_Main/Upper|resprefab_ui|UI/Main/Panel.prefab\n"
    "joystick/stick|resprefab_joystick|Joystick\n"
    "bad/parent|../resprefab_ui|Panel\n";

const std::vector<std::string> kStreamed = {"resprefab_ui_login", "resprefab_ui",
                                            "resprefab_joystick", "resprefab_effects",
                                            "resprefab_hero"};

// The object a bundle hands out for `asset` (a second load gives the same object).
engine::GameObject* FromBundle(const std::string& bundle, const std::string& asset) {
    auto b = EngineBundle(bundle);
    return b ? b->LoadAsset<engine::GameObject>(asset).get() : nullptr;
}

class BundleRegistry : public RegistryTest {
  protected:
    void OpenDevice() {
        device_.Mapping(kMapping).Streaming(kStreamed);
        // Where "AssetbundlesCache/../resprefab_ui" would lead if names became paths unchecked.
        fs::copy_file(FixtureBundle("resprefab_ui"), device_.assets() / "resprefab_ui");
        fs::copy_file(FixtureBundle("resprefab_ui"), device_.persistent() / "resprefab_ui");
        device_.Open();
    }
    void Restart() {
        Clean();
        device_.Open();
        log_.Clear();
    }
    TempDevice device_;
};

// ---- Mapping load ----

TEST_F(BundleRegistry, DeviceFolderMappingIsReadAsAFileOnce) {
    OpenDevice();
    EXPECT_FALSE(HybridCLRPrefabLoader::IsInitialized());
    EXPECT_FALSE(Registry().Contains("ui_root_login/panel"));  // not before Initialize
    HybridCLRPrefabLoader::Initialize();
    HybridCLRPrefabLoader::Initialize();
    EXPECT_TRUE(HybridCLRPrefabLoader::IsInitialized());
    EXPECT_THAT(Lines(), ElementsAre("Mapping loaded: 6 entries"));
    EXPECT_TRUE(Registry().Contains("UI_Root_Login/Panel"));
    EXPECT_FALSE(Registry().Contains("ui_root_main/upper"));  // its key has capitals
    EXPECT_FALSE(Registry().Contains("effects/fire"));        // inferred, not mapped
}

TEST_F(BundleRegistry, MissingOrEmptyMappingInAFolderIsNotFoundAndNeverRetried) {
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty file" : "no file");
        TempDevice device;
        if (empty)
            device.Mapping("");
        device.Open();
        log_.Clear();
        HybridCLRPrefabLoader::Initialize();
        device.Mapping("a|b|c");
        HybridCLRPrefabLoader::Initialize();
        EXPECT_TRUE(HybridCLRPrefabLoader::IsInitialized());
        EXPECT_THAT(Warnings(), ElementsAre("Mapping file not found: " + device.assets().string() +
                                            "/HybridCLRPrefabMapping.txt"));
        EXPECT_FALSE(Registry().Contains("a"));
        Clean();
    }
}

TEST_F(BundleRegistry, ApkMappingIsReadThroughAWebRequestAndItsBundlesInPlace) {
    engine::Device::Open((FixtureRoot() / "device.apk").string(), device_.persistent().string());
    ASSERT_EQ(engine::Application::streamingAssetsPath().rfind("jar:file://", 0), 0u);
    HybridCLRPrefabLoader::Initialize();
    EXPECT_THAT(Lines(), ElementsAre("Mapping loaded: 5 entries"));
    auto panel = HybridCLRPrefabLoader::LoadGameObject("UI_Root_Login/Panel");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->name(), "LoginPanel");
    EXPECT_EQ(panel.get(), FromBundle("resprefab_ui_login", "UI/Login/LoginPanel.prefab"));
    EXPECT_THAT(Lines(), ElementsAre("Mapping loaded: 5 entries",
                                     "Loading bundle from streaming: resprefab_ui_login"));
}

TEST_F(BundleRegistry, ApkWithoutMappingReportsTheRequestError) {
    engine::Device::Open((FixtureRoot() / "nomapping.apk").string(), device_.persistent().string());
    HybridCLRPrefabLoader::Initialize();
    std::vector<std::string> warnings = Warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("Failed to load mapping: ", 0), 0u) << warnings[0];
    EXPECT_GT(warnings[0].size(), std::string("Failed to load mapping: ").size());
    EXPECT_TRUE(HybridCLRPrefabLoader::IsInitialized());
    // Still a registry: inference finds the bundle the APK has.
    EXPECT_TRUE(HybridCLRPrefabLoader::Instance().TryLoad<engine::GameObject>("joystick/Joystick"));
}

// A mapping that inflates past its limit (a compression bomb, made here): the platform warns
// naming the limit and nothing is inflated; the registry's own outcome is that of any
// unreadable mapping, in the package and in a folder.
TEST_F(BundleRegistry, AMappingPastItsLimitGivesTheUsualUnreadableMappingLine) {
    std::string line = "ui_root_main/panel|resprefab_ui|Prefabs/Panel.prefab\n";
    std::string bomb;
    while (bomb.size() < (80u << 20))
        bomb += line;
    {
        pipeline::ZipWriter apk((device_.assets().parent_path() / "bomb.apk").string());
        apk.AddBytes("assets/HybridCLRPrefabMapping.txt", bomb,
                     pipeline::ZipWriter::Method::Deflate);
        apk.Commit();
    }
    for (bool inApk : {true, false}) {
        Clean();
        log_.Clear();
        if (inApk) {
            engine::Device::Open((device_.assets().parent_path() / "bomb.apk").string(),
                                 device_.persistent().string());
        } else {
            device_.Mapping(bomb);
            device_.Open();
        }
        HybridCLRPrefabLoader::Initialize();
        std::vector<std::string> warnings = Warnings();
        ASSERT_EQ(warnings.size(), 1u) << inApk;
        EXPECT_EQ(warnings[0].rfind("Failed to load mapping: ", 0), 0u) << warnings[0];
        EXPECT_FALSE(Registry().Contains("ui_root_main/panel"));
        bool named = false;
        for (const std::string& t : log_.texts(engine::LogChannel::Warning))
            named = named || t.find("more than the mapping limit of 64 MiB") != std::string::npos;
        EXPECT_TRUE(named) << "no platform warning names the limit";
    }
}

TEST_F(BundleRegistry, ApkWithAnEmptyMappingReportsItNotFound) {
    engine::Device::Open((FixtureRoot() / "emptymapping.apk").string(),
                         device_.persistent().string());
    HybridCLRPrefabLoader::Initialize();
    EXPECT_THAT(Warnings(), ElementsAre("Mapping file not found: " +
                                        engine::Application::streamingAssetsPath() +
                                        "/HybridCLRPrefabMapping.txt"));
    EXPECT_TRUE(HybridCLRPrefabLoader::IsInitialized());
}

// ---- Resolution and synchronous loads ----

struct LoadCase {
    const char* path;
    const char* bundle;  // nullptr: no asset
    const char* asset;
};

const LoadCase kLoads[] = {
    {"UI_Root_Login/Panel", "resprefab_ui_login", "UI/Login/LoginPanel.prefab"},
    // Mapped to resprefab_ui_notice, which has no file: only the redirection finds it.
    {"ui_root_notice/Board", "resprefab_ui_login", "UI/Notice/NoticeBoard.prefab"},
    {"ui_root_main/Panel.dat", "resprefab_ui", "UI/Main/Panel.prefab"},
    {"Prefabs/Hero/Body", "resprefab_hero", "Body.prefab"},
    {"joystick/stick", "resprefab_joystick", "Joystick.prefab"},
    // The first "Fire" is damaged; the name search finds the second, ignoring case.
    {"Effects/Fire", "resprefab_effects", "b/fire.prefab"},
    // Mapped asset path names nothing: no try of the file name "Panel".
    {"ui_root_main/Panel", nullptr, nullptr},
    // Capital key never matches; inference sends it to resprefab_ui, which has no "Upper".
    {"UI_Root_Main/Upper", nullptr, nullptr},
    {"effects/Smoke", nullptr, nullptr},  // a text, not a prefab
    {"bad/parent", nullptr, nullptr},     // "../resprefab_ui" is no file name
    {"nowhere/Thing", nullptr, nullptr},
    {"", nullptr, nullptr},
};

TEST_F(BundleRegistry, TryLoadResolvesAndLoadsFromRealBundles) {
    OpenDevice();
    for (const LoadCase& c : kLoads) {
        SCOPED_TRACE(c.path);
        Restart();
        HybridCLRPrefabLoader::Initialize();
        engine::Ref<engine::GameObject> got = Registry().TryLoad<engine::GameObject>(c.path);
        if (c.bundle == nullptr) {
            EXPECT_FALSE(got);
        } else {
            ASSERT_TRUE(got);
            EXPECT_EQ(got.get(), FromBundle(c.bundle, c.asset));
            EXPECT_TRUE(Registry().IsBundleLoaded(c.bundle));
        }
    }
}

// The name search compares by upper case per code point, so "ÉPÉE" finds "épée" though the
// engine's by-name load (ASCII only) does not; the asset name is cut at the last "/" only.
TEST_F(BundleRegistry, UnmappedAssetNameFoldsEveryLetterAndCutsAtTheLastSlashOnly) {
    device_.Mapping("").Streaming({"resprefab_arms"});
    device_.Open();
    HybridCLRPrefabLoader::Initialize();
    ASSERT_TRUE(Registry().TryLoad<engine::GameObject>("arms/Blade"));  // opens the bundle
    engine::GameObject* const sword = FromBundle("resprefab_arms",
                                                 "\xC3\xA9p\xC3\xA9"
                                                 "e.prefab");
    engine::GameObject* const blade = FromBundle("resprefab_arms", "Blade.prefab");
    ASSERT_TRUE(sword && blade);
    struct Case {
        const char* path;
        engine::GameObject* expected;
    };
    const Case cases[] = {
        {"arms/\xC3\x89P\xC3\x89"
         "E",
         sword},  // ÉPÉE
        {"Arms/\xC3\xA9p\xC3\xA9"
         "e.dat",
         sword},
        {"arms/EPEE", nullptr},  // É is not E
        {"arms/BLADE", blade},
        {"arms/x\\Blade", nullptr},        // the name is "x\\Blade"
        {"arms/Blade.v2.dat", nullptr},    // the name is "Blade.v2"
        {"arms/Blade.prefab.dat", blade},  // "Blade.prefab": the asset's path, loaded directly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Registry().TryLoad<engine::GameObject>(c.path).get(), c.expected);
    }
}

TEST_F(BundleRegistry, NonPlainBundleNameOpensNothingAndCountsAsNotFound) {
    OpenDevice();
    HybridCLRPrefabLoader::Initialize();
    log_.Clear();
    EXPECT_FALSE(Registry().TryLoad<engine::GameObject>("bad/parent"));
    EXPECT_THAT(Lines(), ElementsAre("Loading bundle from streaming: ../resprefab_ui",
                                     "Bundle not found: ../resprefab_ui"));
    EXPECT_THAT(Registry().GetLoadedBundleNames(), IsEmpty());
    EXPECT_TRUE(engine::ResourceBundle::GetAllLoadedAssetBundles().empty());
}

TEST_F(BundleRegistry, LoadFallsBackToBuiltInResourcesExactlyAsWritten) {
    OpenDevice();
    auto builtin = engine::Resources::Load<engine::GameObject>("ui_root_main/Panel");
    ASSERT_TRUE(builtin);
    // Before Initialize the registry knows nothing, even for a mapped path.
    EXPECT_FALSE(Registry().TryLoad<engine::GameObject>("ui_root_login/panel"));
    EXPECT_EQ(HybridCLRPrefabLoader::LoadGameObject("ui_root_main/Panel").get(), builtin.get());
    HybridCLRPrefabLoader::Initialize();
    // Mapped to an asset path that names nothing: the built-in loader answers.
    EXPECT_EQ(HybridCLRPrefabLoader::Load<engine::GameObject>("ui_root_main/Panel").get(),
              builtin.get());
    // The registry's asset wins over a built-in one of the same path.
    auto fire = HybridCLRPrefabLoader::LoadGameObject("effects/Fire");
    ASSERT_TRUE(fire);
    EXPECT_EQ(fire.get(), FromBundle("resprefab_effects", "b/fire.prefab"));
    // Built-in only, and the path is not lower-cased for it.
    EXPECT_TRUE(HybridCLRPrefabLoader::Load<engine::TextAsset>("cfg/Only"));
    EXPECT_FALSE(HybridCLRPrefabLoader::Load<engine::TextAsset>("CFG/only"));
    // Other asset types load through the same path.
    auto smoke = Registry().TryLoad<engine::TextAsset>("effects/Smoke");
    ASSERT_TRUE(smoke);
    EXPECT_EQ(smoke->text(), "smoke is text\n");
}

TEST_F(BundleRegistry, BundleOpensOnceAndPersistentCopyWins) {
    device_.Mapping("").Streaming({"resprefab_ui"}).Persistent({"resprefab_hero"});
    device_.Open();
    HybridCLRPrefabLoader::Initialize();
    log_.Clear();
    EXPECT_TRUE(Registry().TryLoad<engine::GameObject>("ui_root_main/Panel"));
    EXPECT_TRUE(Registry().TryLoad<engine::GameObject>("UI_ROOT_MAIN/panel"));
    EXPECT_TRUE(Registry().TryLoad<engine::GameObject>("prefabs/hero/Body"));
    EXPECT_THAT(Lines(), ElementsAre("Loading bundle from streaming: resprefab_ui",
                                     "Loading bundle from persistent: resprefab_hero"));
    EXPECT_THAT(Registry().GetLoadedBundleNames(), ElementsAre("resprefab_ui", "resprefab_hero"));
}

TEST_F(BundleRegistry, DamagedPersistentCopyFailsSynchronouslyButTheTaskOpensStreaming) {
    device_.Mapping("").Streaming({"resprefab_ui"}).DamagedPersistent("resprefab_ui");
    device_.Open();
    HybridCLRPrefabLoader::Initialize();
    log_.Clear();
    EXPECT_FALSE(Registry().TryLoad<engine::GameObject>("ui_root_main/Panel"));
    EXPECT_THAT(Lines(), ElementsAre("Loading bundle from persistent: resprefab_ui"));
    EXPECT_FALSE(Registry().IsBundleLoaded("resprefab_ui"));

    int calls = 0;
    engine::Ref<engine::GameObject> got;
    Run(Registry().TryLoadAssetAsync<engine::GameObject>(
        "ui_root_main/Panel", [&](engine::Ref<engine::GameObject> a) { ++calls, got = a; }));
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(got);
    EXPECT_EQ(EngineBundle("resprefab_ui")->location(), device_.streamingCache() + "/resprefab_ui");
}

TEST_F(BundleRegistry, DeadEntryIsReopenedBySyncLoadAndReplacedByAsyncLoad) {
    device_.Mapping("").Streaming({"resprefab_ui"});
    device_.Open();
    HybridCLRPrefabLoader::Initialize();
    ASSERT_TRUE(Registry().TryLoad<engine::GameObject>("ui_root_main/Panel"));
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        EngineBundle("resprefab_ui")->Unload(false);  // behind the registry's back
        EXPECT_TRUE(Registry().IsBundleLoaded("resprefab_ui"));
        EXPECT_THAT(Registry().GetLoadedBundleNames(), ElementsAre("resprefab_ui"));
        log_.Clear();
        if (async) {
            int calls = 0;
            Run(Registry().TryLoadAssetAsync<engine::GameObject>(
                "ui_root_main/Panel",
                [&](engine::Ref<engine::GameObject> a) { calls += a ? 1 : 100; }));
            EXPECT_EQ(calls, 1);
            EXPECT_THAT(Lines(), IsEmpty());  // the bundle-open task logs nothing on success
        } else {
            EXPECT_TRUE(Registry().TryLoad<engine::GameObject>("ui_root_main/Panel"));
            EXPECT_THAT(Lines(), ElementsAre("Loading bundle from streaming: resprefab_ui"));
        }
        EXPECT_TRUE(EngineBundle("resprefab_ui"));
        EXPECT_TRUE(Registry().TryLoad<engine::GameObject>("ui_root_main/Panel"));
    }
    // A live entry serves the asynchronous load as it is: nothing is opened again.
    log_.Clear();
    engine::ResourceBundle* live = EngineBundle("resprefab_ui").get();
    bool found = false;
    Run(Registry().TryLoadAssetAsync<engine::GameObject>(
        "ui_root_main/Panel", [&](engine::Ref<engine::GameObject> a) { found = bool(a); }));
    EXPECT_TRUE(found);
    EXPECT_THAT(log_.texts(), IsEmpty());
    EXPECT_EQ(EngineBundle("resprefab_ui").get(), live);
}

TEST_F(BundleRegistry, LoadedNamesAreACopy) {
    device_.Mapping("").Streaming({"resprefab_ui", "resprefab_hero"});
    device_.Open();
    HybridCLRPrefabLoader::Initialize();
    Registry().TryLoad<engine::GameObject>("ui_root_main/Panel");
    std::vector<std::string> names = Registry().GetLoadedBundleNames();
    Registry().TryLoad<engine::GameObject>("prefabs/hero/Body");
    Registry().UnloadBundle("resprefab_ui");
    EXPECT_THAT(names, ElementsAre("resprefab_ui"));
    EXPECT_THAT(Registry().GetLoadedBundleNames(), ElementsAre("resprefab_hero"));
}

// ---- The block flag ----

TEST_F(BundleRegistry, BlockRefusesOnlyASyncOpenOfResprefabUI) {
    core::TestClock clock;
    core::ScopedClock use(clock);
    clock.SetLocal({2026, 12, 23, 9, 5, 7, 42});
    device_.Mapping(kMapping).Streaming(kStreamed);
    device_.Open();
    HybridCLRPrefabLoader::Initialize();
    log_.Clear();
    HybridCLRPrefabLoader::BlockResprefabUI();
    EXPECT_FALSE(Registry().TryLoad<engine::GameObject>("ui_root_main/Panel.dat"));
    // The block guards the open, not the path: the built-in loader still answers.
    EXPECT_TRUE(HybridCLRPrefabLoader::LoadGameObject("ui_root_main/Panel"));
    EXPECT_TRUE(Registry().TryLoad<engine::GameObject>("ui_root_login/panel"));
    EXPECT_THAT(Lines(), ElementsAre("resprefabUI blocked at 09:05:07.042",
                                     "BLOCKED resprefab_ui load (pre-login diagnostic test)",
                                     "BLOCKED resprefab_ui load (pre-login diagnostic test)",
                                     "Loading bundle from streaming: resprefab_ui_login"));
    EXPECT_FALSE(Registry().IsBundleLoaded("resprefab_ui"));

    // The asynchronous load ignores the block and records the bundle; then the live entry
    // serves synchronous loads too.
    engine::Ref<engine::GameObject> got;
    Run(Registry().TryLoadAssetAsync<engine::GameObject>(
        "ui_root_main/Panel.dat", [&](engine::Ref<engine::GameObject> a) { got = a; }));
    EXPECT_TRUE(got);
    EXPECT_TRUE(Registry().TryLoad<engine::GameObject>("ui_root_main/Panel.dat"));

    // Closed behind the registry's back while still blocked: the dead entry goes before the
    // block refuses the open.
    EngineBundle("resprefab_ui")->Unload(false);
    ASSERT_TRUE(Registry().IsBundleLoaded("resprefab_ui"));
    log_.Clear();
    EXPECT_FALSE(Registry().TryLoad<engine::GameObject>("ui_root_main/Panel.dat"));
    EXPECT_THAT(Lines(), ElementsAre("BLOCKED resprefab_ui load (pre-login diagnostic test)"));
    EXPECT_FALSE(Registry().IsBundleLoaded("resprefab_ui"));

    clock.Advance(std::chrono::milliseconds(1500));
    log_.Clear();
    HybridCLRPrefabLoader::UnblockResprefabUI();
    EXPECT_THAT(Lines(), ElementsAre("resprefabUI unblocked at 09:05:08.542"));
    // Unblocked: the synchronous open of "resprefab_ui" is made again.
    Registry().UnloadBundle("resprefab_ui");
    EXPECT_TRUE(Registry().TryLoad<engine::GameObject>("ui_root_main/Panel.dat"));
}

// ---- Asynchronous loads ----

TEST_F(BundleRegistry, AsyncLoadCallsBackExactlyOnceFromAStepNeverBeforeItRuns) {
    device_.Mapping(kMapping).Streaming(kStreamed);
    device_.Open();
    HybridCLRPrefabLoader::Initialize();
    int calls = 0;
    std::int64_t calledInFrame = -1;
    engine::Ref<engine::GameObject> got;
    engine::Task task = Registry().TryLoadAssetAsync<engine::GameObject>(
        "UI_Root_Login/Panel", [&](engine::Ref<engine::GameObject> a) {
            ++calls;
            got = a;
            calledInFrame = engine::Engine::frameCount();
        });
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(Registry().IsBundleLoaded("resprefab_ui_login"));  // creating did nothing
    std::int64_t started = engine::Engine::frameCount();
    std::int64_t frames = Run(std::move(task));
    for (int i = 0; i < 10; ++i)
        engine::Engine::Tick();
    EXPECT_EQ(calls, 1);
    EXPECT_GE(frames, 2);  // the bundle open and the asset load each span a frame
    EXPECT_GT(calledInFrame, started);
    ASSERT_TRUE(got);
    EXPECT_EQ(got.get(), FromBundle("resprefab_ui_login", "UI/Login/LoginPanel.prefab"));
}

// With its bundle live, the first step starts the asset load on it: a close with true
// before the load is done leaves the callback none, and nothing opens the bundle again.
TEST_F(BundleRegistry, AsyncLoadFromALiveBundleClosedWhileItLoadsCallsBackWithNone) {
    device_.Mapping(kMapping).Streaming(kStreamed);
    device_.Open();
    HybridCLRPrefabLoader::Initialize();
    Registry().FastReopenBundles(std::vector<std::string>{"resprefab_hero"});
    ASSERT_TRUE(Registry().IsBundleLoaded("resprefab_hero"));
    bool called = false;
    engine::Held<engine::GameObject> got;
    engine::TaskHandle load =
        engine::Engine::StartTask(Registry().TryLoadAssetAsync<engine::GameObject>(
            "prefabs/hero/Body", [&](engine::Held<engine::GameObject> a) {
                called = true;
                got = a;
            }));
    Registry().UnloadBundle("resprefab_hero", true);
    Run(engine::Task([](engine::TaskHandle h) -> engine::Task { co_await h; }(load)));
    EXPECT_TRUE(called);
    EXPECT_FALSE(got);
    EXPECT_FALSE(Registry().IsBundleLoaded("resprefab_hero"));
}

struct AsyncCase {
    const char* name;
    const char* path;
    bool initialize;
    bool found;
    std::vector<std::string> lines;
};

TEST_F(BundleRegistry, AsyncLoadReportsNoneForEveryFailureWithoutFallbacks) {
    const AsyncCase cases[] = {
        {"Uninitialised", "UI_Root_Login/Panel", false, false, {}},
        {"EmptyPath", "", true, false, {}},
        {"OtherType", "effects/Smoke", true, false, {}},
        {"NoBundleFile", "nowhere/Thing", true, false, {"Preload failed: resprefab_nowhere"}},
        // No name search on this path: the damaged first "Fire" is all it gets.
        {"NoNameSearch", "effects/Fire", true, false, {}},
        {"MappedAssetPath", "UI_Root_Login/Panel", true, true, {}},
        {"InferredFileName", "Prefabs/Hero/Body.dat", true, true, {}},
    };
    device_.Mapping(kMapping).Streaming(kStreamed);
    for (const AsyncCase& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        if (c.initialize)
            HybridCLRPrefabLoader::Initialize();
        log_.Clear();
        int calls = 0;
        bool found = false;
        Run(Registry().TryLoadAssetAsync<engine::GameObject>(
            c.path, [&](engine::Ref<engine::GameObject> a) { ++calls, found = bool(a); }));
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(Lines(), c.lines);
    }
}

TEST_F(BundleRegistry, AsyncLoadWithoutCallbackDoesNothingAtAll) {
    device_.Mapping(kMapping).Streaming(kStreamed);
    device_.Open();
    HybridCLRPrefabLoader::Initialize();
    log_.Clear();
    EXPECT_EQ(Run(Registry().TryLoadAssetAsync<engine::GameObject>("UI_Root_Login/Panel", {})), 0);
    EXPECT_FALSE(Registry().IsBundleLoaded("resprefab_ui_login"));
    EXPECT_TRUE(engine::ResourceBundle::GetAllLoadedAssetBundles().empty());
    EXPECT_THAT(Lines(), IsEmpty());
}

}  // namespace
}  // namespace aot::test
