// The registry's four preloads, frame by frame, on real bundle files in a device folder and in
// an APK.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "AOTBootstrap/bundles/HybridCLRPrefabLoader.h"
#include "RegistryTestSupport.h"
#include "engine/Application.h"
#include "engine/Workers.h"
#include "testing/HeldWorkers.h"

namespace aot::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Splits a frame into two steps the tests control: Settle waits for the background opens, and the
// next Tick lets waiting tasks see them. That makes it possible to say in which frame a preload
// moves on.
class BundlePreload : public RegistryTest {
  protected:
    // Every open begun so far has finished; the next Tick publishes them all.
    static void Settle() { engine::Workers::Drain(); }

    TempDevice device_;
};

using testing_support::HeldWorkers;

// ---- Essential preload ----

TEST_F(BundlePreload, EssentialPreloadBeginsAllThreeOpensInItsFirstStep) {
    // Joystick lies only in the persistent folder and the other two only in streaming assets, so
    // one run covers both locations.
    device_.Streaming({"resprefab_ui_login", "resprefab_uguifpstools"})
        .Persistent({"resprefab_joystick"});
    device_.Open();
    // Held, so no open can finish before the first step's own count (the task would then end
    // in that step, which is allowed).
    HeldWorkers held;
    engine::TaskHandle task = engine::Engine::StartTask(Registry().PreloadEssentialBundlesAsync());
    // StartTask has run the coroutine up to its first wait, and the held workers leave it nothing
    // to finish with.
    EXPECT_FALSE(task.done());
    held.Release();
    // One frame after the three opens finished is all it takes: opened one after another, the
    // second and third would only begin in later frames.
    Settle();
    engine::Engine::Tick();
    EXPECT_TRUE(task.done());
    EXPECT_THAT(Lines(), ElementsAre("Preloading 3 essential bundles in parallel...",
                                     "Essential preload done! 3 bundles cached"));
    // The order is that of the preload's own list of names, whichever folder each file came from.
    EXPECT_THAT(Registry().GetLoadedBundleNames(),
                ElementsAre("resprefab_ui_login", "resprefab_joystick", "resprefab_uguifpstools"));
    EXPECT_EQ(EngineBundle("resprefab_joystick")->location(),
              (device_.persistent() / "AssetbundlesCache/resprefab_joystick").string());
}

TEST_F(BundlePreload, EssentialPreloadPollsEachFrameUntilEveryOpenIsDone) {
    device_.Streaming({"resprefab_ui_login", "resprefab_joystick", "resprefab_uguifpstools"});
    device_.Open();
    HeldWorkers held;
    engine::TaskHandle task = engine::Engine::StartTask(Registry().PreloadEssentialBundlesAsync());
    // With the workers held, the task may look at its opens in each of these frames but must not
    // end, log or store anything.
    for (int frame = 0; frame < 5; ++frame) {
        engine::Engine::Tick();
        EXPECT_FALSE(task.done());
    }
    EXPECT_THAT(Registry().GetLoadedBundleNames(), IsEmpty());
    EXPECT_THAT(Lines(), ElementsAre("Preloading 3 essential bundles in parallel..."));
    held.Release();
    Settle();
    // One Tick both publishes the finished opens and resumes the task, so no further frame is
    // needed.
    engine::Engine::Tick();
    EXPECT_TRUE(task.done());
    EXPECT_THAT(Registry().GetLoadedBundleNames(),
                ElementsAre("resprefab_ui_login", "resprefab_joystick", "resprefab_uguifpstools"));
}

TEST_F(BundlePreload, EssentialPreloadSkipsLoadedNamesDeadOnesIncluded) {
    // The file for resprefab_uguifpstools is left out on purpose: it is the essential bundle
    // missing from both locations in the first run.
    device_.Mapping("").Streaming({"resprefab_ui_login", "resprefab_joystick", "resprefab_hero"});
    device_.Open();
    HybridCLRPrefabLoader::Initialize();
    // The mapping is empty, so names are inferred from the paths: "prefabs/hero/Body" gives
    // resprefab_hero and "joystick/Joystick" gives resprefab_joystick.
    ASSERT_TRUE(Registry().TryLoad<engine::GameObject>("prefabs/hero/Body"));
    ASSERT_TRUE(Registry().TryLoad<engine::GameObject>("joystick/Joystick"));
    // Closes the bundle in the engine while the registry keeps its entry, which makes the entry a
    // dead one.
    EngineBundle("resprefab_joystick")->Unload(false);
    log_.Clear();
    // Missing at both locations: not recorded, and no warning of the registry's.
    Run(Registry().PreloadEssentialBundlesAsync());
    EXPECT_THAT(Warnings(), IsEmpty());
    // The 3 in the closing line is the size of the whole table: resprefab_hero, the dead joystick
    // entry and the newly opened resprefab_ui_login.
    EXPECT_THAT(Lines(), ElementsAre("Preloading 3 essential bundles in parallel...",
                                     "Essential preload done! 3 bundles cached"));
    EXPECT_THAT(Registry().GetLoadedBundleNames(),
                ElementsAre("resprefab_hero", "resprefab_joystick", "resprefab_ui_login"));
    EXPECT_FALSE(EngineBundle("resprefab_joystick"));  // the dead entry was not reopened

    device_.Streaming({"resprefab_uguifpstools"});
    ASSERT_TRUE(Registry().TryLoad<engine::GameObject>("uguifpstools/FpsTools"));
    log_.Clear();
    // All three essentials now have an entry, the dead joystick included. No open begins, so the
    // task ends without using a frame and writes no closing line.
    EXPECT_EQ(Run(Registry().PreloadEssentialBundlesAsync()), 0);
    EXPECT_THAT(Lines(), ElementsAre("Preloading 3 essential bundles in parallel..."));
}

// ---- Remaining preload ----

const char* const kRemainingMapping =
    "rem/a|resprefab_rem_a|A\n"
    "rem/b|resprefab_rem_b|B\n"
    "rem/a2|resprefab_rem_a|A\n"
    "hero/body|resprefab_hero|Body\n"
    "gone/x|resprefab_nofile|X\n"
    "rem/c|resprefab_rem_c|C\n";

// The mapping names five distinct bundles, resprefab_rem_a twice. One already has an entry and
// resprefab_nofile has no file, which leaves three to open: hence "remaining 5" in the first line
// and 1/3 to 3/3 in the next ones.
TEST_F(BundlePreload, RemainingPreloadOpensOneBundleAtATimeWithNumberedTimedLines) {
    core::TestClock clock;
    core::ScopedClock use(clock);
    // The damaged file exists, so it passes the file test and fails at the open. It therefore
    // counts as failed, whereas resprefab_nofile is dropped before the numbering.
    device_.Mapping(kRemainingMapping)
        .Streaming({"resprefab_rem_a", "resprefab_hero"})
        .Persistent({"resprefab_rem_c"})
        .DamagedStreaming("resprefab_rem_b");
    device_.Open();
    HybridCLRPrefabLoader::Initialize();
    // Loaded, then released behind the registry's back: still skipped.
    ASSERT_TRUE(Registry().TryLoad<engine::GameObject>("hero/body"));
    EngineBundle("resprefab_hero")->Unload(false);
    log_.Clear();

    engine::TaskHandle task = engine::Engine::StartTask(Registry().PreloadRemainingBundlesAsync());
    std::vector<std::int64_t> beganAt;  // the frame in which each "=== Loading" line appeared
    // The frame limit turns a task that never ends into a failed assertion below instead of a
    // hanging test.
    for (std::int64_t frame = 1; frame < 1000 && !task.done(); ++frame) {
        Settle();
        // The clock moves by 300 ms before each Tick. An open begun in one frame is seen finished
        // in the next, so one step lies between its start and end and the line reads 0.3s.
        clock.Advance(std::chrono::milliseconds(300));
        engine::Engine::Tick();
        std::size_t begun = 0;
        for (const std::string& line : Lines())
            begun += line.rfind("=== Loading bundle", 0) == 0 ? 1 : 0;
        // beganAt leaves out the first bundle, hence the + 1. When begun reaches 2 and the list is
        // still empty, the current frame is stored as the start of bundle 2.
        while (beganAt.size() + 1 < begun)  // the first began before any frame
            beganAt.push_back(frame);
    }
    ASSERT_TRUE(task.done());
    ASSERT_EQ(beganAt.size(), 2u);
    EXPECT_GE(beganAt[0], 2);  // each bundle's open, then one frame more
    EXPECT_GE(beganAt[1] - beganAt[0], 2);

    // The same text is expected among all lines and again as the sole warning. The loaded and
    // failed figures in the "done" lines are running totals, so this failure shows up again in
    // bundle 3's line.
    const std::string damaged = device_.streamingCache() + "/resprefab_rem_b";
    EXPECT_THAT(
        Lines(),
        ElementsAre("Preloading remaining 5 bundles STRICTLY SERIAL (1 at a time, file handles "
                    "only, assets load on-demand)...",
                    "=== Loading bundle 1/3: resprefab_rem_a ===",
                    "=== Bundle 1/3 done in 0.3s: 1 loaded, 0 failed ===",
                    "=== Loading bundle 2/3: resprefab_rem_b ===",
                    "Failed to load bundle: resprefab_rem_b (path=" + damaged + ")",
                    "=== Bundle 2/3 done in 0.3s: 1 loaded, 1 failed ===",
                    "=== Loading bundle 3/3: resprefab_rem_c ===",
                    "=== Bundle 3/3 done in 0.3s: 2 loaded, 1 failed ===",
                    "Remaining preload COMPLETED! Loaded 2 bundles (file handles), failed 1, "
                    "total 3 cached. Assets load on-demand."));
    EXPECT_THAT(Warnings(),
                ElementsAre("Failed to load bundle: resprefab_rem_b (path=" + damaged + ")"));
    // Two bundles were loaded, yet the last line says "total 3 cached", because the dead
    // resprefab_hero entry is still in the table.
    EXPECT_THAT(Registry().GetLoadedBundleNames(),
                ElementsAre("resprefab_hero", "resprefab_rem_a", "resprefab_rem_c"));
    EXPECT_EQ(EngineBundle("resprefab_rem_c")->location(),
              (device_.persistent() / "AssetbundlesCache/resprefab_rem_c").string());
}

TEST_F(BundlePreload, RemainingPreloadRunsOnceUntilTheReset) {
    device_.Mapping(kRemainingMapping).Streaming({"resprefab_rem_a", "resprefab_rem_c"});
    device_.Open();
    const std::string skip =
        "PreloadRemainingBundlesAsync already started/finished, skip duplicate call";

    // Before Initialize the mapping is empty: the run ends silently but counts as the one run.
    EXPECT_EQ(Run(Registry().PreloadRemainingBundlesAsync()), 0);
    EXPECT_THAT(Lines(), IsEmpty());
    HybridCLRPrefabLoader::Initialize();
    log_.Clear();
    // The mapping now offers two bundles with files, so it is the earlier empty run alone that
    // stops this one.
    Run(Registry().PreloadRemainingBundlesAsync());
    EXPECT_THAT(Lines(), ElementsAre(skip));
    EXPECT_THAT(Registry().GetLoadedBundleNames(), IsEmpty());

    // The reset clears the mapping along with the run-once mark, so Initialize has to follow
    // before there is anything to preload.
    HybridCLRPrefabLoader::ResetForHotupdate();
    HybridCLRPrefabLoader::Initialize();
    log_.Clear();
    engine::TaskHandle first = engine::Engine::StartTask(Registry().PreloadRemainingBundlesAsync());
    // If the first run had already ended here, the next call would not test the overlapping case.
    ASSERT_FALSE(first.done());
    Run(Registry().PreloadRemainingBundlesAsync());  // while the first still runs
    // Drives frames until the first run ends. The handle is passed as a parameter because
    // parameters are copied into the coroutine frame; a capture would live in the temporary
    // lambda, which is gone before the task resumes.
    Run(engine::Task([](engine::TaskHandle h) -> engine::Task { co_await h; }(first)));
    Run(Registry().PreloadRemainingBundlesAsync());  // after it ended
    std::vector<std::string> lines = Lines();
    // The first run's own lines are mixed in with these, so the skip lines are counted instead of
    // comparing the whole log.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), skip), 2);
    EXPECT_EQ(lines.back(), skip);
    EXPECT_THAT(Registry().GetLoadedBundleNames(),
                ElementsAre("resprefab_rem_a", "resprefab_rem_c"));
}

TEST_F(BundlePreload, RemainingPreloadWithNothingLeftToOpenSaysSo) {
    device_.Mapping("rem/a|resprefab_rem_a|A\ngone/x|resprefab_nofile|X\n")
        .Streaming({"resprefab_rem_a"});
    device_.Open();
    HybridCLRPrefabLoader::Initialize();
    ASSERT_TRUE(Registry().TryLoad<engine::GameObject>("rem/a"));
    log_.Clear();
    // resprefab_rem_a has an entry and resprefab_nofile has no file. Both still count in
    // "remaining 2", but no open begins and no frame passes.
    EXPECT_EQ(Run(Registry().PreloadRemainingBundlesAsync()), 0);
    EXPECT_THAT(Lines(), ElementsAre("Preloading remaining 2 bundles STRICTLY SERIAL (1 at a "
                                     "time, file handles only, assets load on-demand)...",
                                     "Remaining preload: no new bundles to load"));
}

// ---- Whole-mapping and list preloads ----

TEST_F(BundlePreload, WholeMappingPreloadOpensEveryMappedBundleNotYetLoaded) {
    device_.Mapping(kRemainingMapping)
        .Streaming({"resprefab_rem_c", "resprefab_hero"})
        .DamagedPersistent("resprefab_rem_c")  // the bundle-open task falls back to streaming
        .Persistent({"resprefab_rem_a"})
        .DamagedStreaming("resprefab_rem_b");
    device_.Open();
    // Before Initialize the mapping is empty. Unlike the remaining preload, this one says so, and
    // the call does not use up a later run.
    Run(Registry().PreloadAllBundlesAsync());
    EXPECT_THAT(Lines(), ElementsAre("No bundles to preload"));

    HybridCLRPrefabLoader::Initialize();
    ASSERT_TRUE(Registry().TryLoad<engine::GameObject>("hero/body"));
    EngineBundle("resprefab_hero")->Unload(false);
    log_.Clear();
    Run(Registry().PreloadAllBundlesAsync());
    // Two opens fail, the damaged resprefab_rem_b and the absent resprefab_nofile. No file test
    // comes first here, so an absent file is reported as a failure and not passed over. The 3
    // cached are the dead resprefab_hero, resprefab_rem_a and resprefab_rem_c.
    EXPECT_THAT(
        Lines(),
        ElementsAre("Preloading 5 bundles asynchronously...", "Preload failed: resprefab_rem_b",
                    "Preload failed: resprefab_nofile", "Preload complete! 3 bundles cached"));
    EXPECT_THAT(Registry().GetLoadedBundleNames(),
                ElementsAre("resprefab_hero", "resprefab_rem_a", "resprefab_rem_c"));
    // The streaming path proves the fallback: the damaged persistent copy was tried and given up.
    EXPECT_EQ(EngineBundle("resprefab_rem_c")->location(),
              device_.streamingCache() + "/resprefab_rem_c");

    // No guard against a second run: it skips what is loaded and retries the rest.
    log_.Clear();
    Run(Registry().PreloadAllBundlesAsync());
    EXPECT_THAT(
        Lines(),
        ElementsAre("Preloading 5 bundles asynchronously...", "Preload failed: resprefab_rem_b",
                    "Preload failed: resprefab_nofile", "Preload complete! 3 bundles cached"));
}

TEST_F(BundlePreload, ListPreloadCountsFailedOpensAsLoadedAndSkipsTheRest) {
    device_.Mapping("")
        .Streaming({"resprefab_rem_a", "resprefab_hero", "resprefab_ui"})
        .DamagedStreaming("resprefab_rem_b");
    // Gives "../resprefab_ui" a real file in the assets folder, so its skip below cannot be put
    // down to a missing file.
    fs::copy_file(FixtureBundle("resprefab_ui"), device_.assets() / "resprefab_ui");
    device_.Open();
    HybridCLRPrefabLoader::Initialize();
    ASSERT_TRUE(Registry().TryLoad<engine::GameObject>("prefabs/hero/Body"));
    EngineBundle("resprefab_hero")->Unload(false);
    log_.Clear();

    // Absent or empty: nothing. Only skips: nothing logged either.
    EXPECT_EQ(Run(Registry().PreloadBundlesAsync(std::nullopt)), 0);
    EXPECT_EQ(Run(Registry().PreloadBundlesAsync(std::vector<std::string>{})), 0);
    // Each name is skipped for a different reason: a dead entry, no file in either location, and a
    // name that is not a plain file name.
    Run(Registry().PreloadBundlesAsync(
        std::vector<std::string>{"resprefab_hero", "resprefab_nofile", "../resprefab_ui"}));
    EXPECT_THAT(Lines(), IsEmpty());

    const std::int64_t frames = Run(Registry().PreloadBundlesAsync(std::vector<std::string>{
        "resprefab_rem_a", "resprefab_hero", "resprefab_rem_b", "resprefab_nofile"}));
    // Two of the four names are opened, resprefab_rem_a and resprefab_rem_b, at two frames each.
    EXPECT_GE(frames, 4);  // each open spans a frame, and a frame passes after each
    // "Loaded 2" covers resprefab_rem_a and the failed resprefab_rem_b; "skipped 2" covers
    // resprefab_hero and resprefab_nofile; "total 2 cached" is the table, with the dead
    // resprefab_hero and resprefab_rem_a.
    EXPECT_THAT(Lines(), ElementsAre("Preload failed: resprefab_rem_b",
                                     "PreloadBundlesAsync done! Loaded 2 new bundles, skipped 2, "
                                     "total 2 cached"));
    EXPECT_THAT(Registry().GetLoadedBundleNames(),
                ElementsAre("resprefab_hero", "resprefab_rem_a"));
}

// ---- APK streaming assets ----

TEST_F(BundlePreload, InAnApkOnlyTheEssentialPreloadOpensStreamingCopies) {
    device_.Persistent({"resprefab_hero"});
    // Opens the APK as the source of streaming assets but keeps the temporary persistent folder,
    // where resprefab_hero is the one bundle present.
    engine::Device::Open((FixtureRoot() / "device.apk").string(), device_.persistent().string());
    HybridCLRPrefabLoader::Initialize();
    log_.Clear();
    Run(Registry().PreloadEssentialBundlesAsync());
    EXPECT_THAT(Lines(), ElementsAre("Preloading 3 essential bundles in parallel...",
                                     "Essential preload done! 3 bundles cached"));
    EXPECT_EQ(EngineBundle("resprefab_ui_login")->location(),
              engine::Application::streamingAssetsPath() + "/AssetbundlesCache/resprefab_ui_login");

    // The file test never finds a copy inside the APK: only the persistent one is pending.
    log_.Clear();
    Run(Registry().PreloadRemainingBundlesAsync());
    Run(Registry().PreloadBundlesAsync(std::vector<std::string>{"resprefab_ui"}));
    // The real clock runs here, so the elapsed time is matched by prefix. The 4 cached are the
    // three essentials and resprefab_hero. The list preload that follows adds no line, since its
    // single name is skipped.
    EXPECT_THAT(Lines(),
                ElementsAre("Preloading remaining 5 bundles STRICTLY SERIAL (1 at a time, file "
                            "handles only, assets load on-demand)...",
                            "=== Loading bundle 1/1: resprefab_hero ===",
                            ::testing::StartsWith("=== Bundle 1/1 done in "),
                            "Remaining preload COMPLETED! Loaded 1 bundles (file handles), failed "
                            "0, total 4 cached. Assets load on-demand."));
    EXPECT_FALSE(Registry().IsBundleLoaded("resprefab_ui"));

    // The whole-mapping preload makes no file test: its bundle-open task reads the APK.
    log_.Clear();
    Run(Registry().PreloadAllBundlesAsync());
    // Five cached means the four from before plus one bundle newly read from the APK.
    EXPECT_THAT(Lines(), ElementsAre("Preloading 5 bundles asynchronously...",
                                     "Preload failed: resprefab_ui_notice",
                                     "Preload complete! 5 bundles cached"));
    EXPECT_TRUE(Registry().TryLoad<engine::GameObject>("ui_root_main/Panel"));
}

}  // namespace
}  // namespace aot::test
