// The registry's unloads, reopen, reload and reset, on real bundle files: live bundles, dead
// entries (released behind the registry's back) and closes that fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "AOTBootstrap/bundles/HybridCLRPrefabLoader.h"
#include "RegistryTestSupport.h"
#include "core/Error.h"
#include "engine/GameObject.h"
#include "engine/LogCapture.h"
#include "engine/TextAsset.h"
#include "testing/HybridCLRPrefabLoaderTestPeer.h"

namespace aot::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The essential names as one string, joined by commas without spaces in the order the summary line
// prints them. Tests append it to the expected log text, so a change in membership, order or
// separator in the registry must be repeated here. Of these names, kOpen can open just
// resprefab_ui_login and resprefab_joystick.
const char* const kEssentials =
    "resprefab_ui_login,resprefab_joystick,resprefab_uguifpstools,resprefab_ui_tips,"
    "resprefab_ui_item,resprefab_stepeffect,resprefab_directioncue,resprefab_audiosource,"
    "resprefab_showboxcolliderrectblue,resprefab_showboxcolliderrectgreen,resprefab_outlog,"
    "resprefab_character";

// Fixture bundles by a path that infers each one's name, and the asset each path loads.
struct Opened {
    const char* bundle;
    const char* path;
};
// SetUp passes each bundle name here to Streaming, and Load looks names up here. The first two are
// essential and the other three are not, which is where the kept and unloaded counts in the tests
// come from. Load silently passes over a name that is not listed.
const Opened kOpen[] = {
    {"resprefab_ui_login", "ui_root_login/LoginPanel"},
    {"resprefab_joystick", "joystick/Joystick"},
    {"resprefab_ui", "ui_root_main/Panel"},
    {"resprefab_hero", "prefabs/hero/Body"},
    {"resprefab_effects", "effects/Fire"},
};

// Fixture that opens real bundles through the registry, can kill one without telling it, and can
// swap the closer it uses for one that records and fails on demand. Tests open bundles first, then
// kill some, then install the closer, and compare the log with what the engine was really asked to
// close.
class BundleRelease : public RegistryTest {
  protected:
    // The device's contents are described before Open, and Initialize comes after both. The log is
    // cleared last, so a test sees only the lines its own calls produce.
    void SetUp() override {
        RegistryTest::SetUp();
        std::vector<std::string> names;
        for (const Opened& o : kOpen)
            names.push_back(o.bundle);
        device_.Mapping("").Streaming(names);
        device_.Open();
        HybridCLRPrefabLoader::Initialize();
        log_.Clear();
    }
    // Opens the named bundles through the registry, in the given order.
    void Load(const std::vector<std::string>& bundles) {
        // Bundles enter the registry's table in the order given, and later expectations rely on
        // that order. The handle from TryLoad is dropped at once, so this leaves no holder on the
        // loaded asset. A failed ASSERT returns from this helper, not from the calling test. The
        // log is cleared at the end, so lines a test wants to check must come after this call.
        for (const std::string& b : bundles) {
            for (const Opened& o : kOpen) {
                if (b == o.bundle) {
                    ASSERT_TRUE(Registry().TryLoad<engine::GameObject>(o.path)) << o.path;
                }
            }
        }
        log_.Clear();
    }
    // Closes the bundle in the engine directly, so the registry's table keeps an entry whose
    // bundle is gone: a dead entry. The bundle must be open, as the engine's answer is
    // dereferenced without a check.
    static void KillBehindTheRegistrysBack(const std::string& bundle) {
        EngineBundle(bundle)->Unload(false);
    }
    // Counts the engine closes the registry asks for, with the flag each was given; throws for
    // the names in `failing` (a value that is no std::exception when `oddThrow`).
    void CountCloses(std::vector<std::string> failing = {}, bool oddThrow = false) {
        // The lambda copies the list and the flag because it runs long after this call returns,
        // while the fixture's own vectors are reached through this. Calling it again replaces the
        // closer but does not empty closed_ or unloadAllFlags_.
        HybridCLRPrefabLoaderTestPeer::SetBundleCloser(
            [this, failing, oddThrow](engine::ResourceBundle& bundle, bool unloadAll) {
                // Recorded before any throw, so closed_ lists attempts, including those that fail.
                closed_.push_back(bundle.name());
                unloadAllFlags_.push_back(unloadAll);
                for (const std::string& f : failing) {
                    if (f == bundle.name()) {
                        // An int does not derive from std::exception, so a handler for that type
                        // misses it and only a catch-all stops it.
                        if (oddThrow)
                            throw 7;
                        throw core::IoError("cannot close " + f);
                    }
                }
                // Reached only for names that do not fail. After a throw the engine's bundle is
                // still open although the registry may have dropped its entry, which is why some
                // tests go on to close everything in the engine.
                bundle.Unload(unloadAll);
            });
    }

    TempDevice device_;
    std::vector<std::string> closed_;
    // Runs parallel to closed_: entry i is the flag given with the close of closed_[i].
    std::vector<bool> unloadAllFlags_;
};

// ---- UnloadBundle ----

TEST_F(BundleRelease, UnloadBundleSkipsEssentialsAndIgnoresUnknownNames) {
    Load({"resprefab_joystick"});
    CountCloses();
    Registry().UnloadBundle("resprefab_joystick");
    Registry().UnloadBundle("resprefab_character");  // essential, never loaded
    Registry().UnloadBundle("resprefab_nothing");
    Registry().UnloadBundle("Resprefab_Joystick");  // names compare exactly: not essential
    // Four calls give two lines. The essential check does not need an entry, since
    // resprefab_character was never loaded and is still reported as skipped, while the two names
    // that are neither essential nor loaded pass without a word.
    EXPECT_THAT(Lines(),
                ElementsAre("UnloadBundle skipped for essential bundle: resprefab_joystick",
                            "UnloadBundle skipped for essential bundle: resprefab_character"));
    EXPECT_THAT(closed_, IsEmpty());
    EXPECT_THAT(Registry().GetLoadedBundleNames(), ElementsAre("resprefab_joystick"));
    EXPECT_TRUE(EngineBundle("resprefab_joystick"));
}

TEST_F(BundleRelease, UnloadBundleClosesALiveBundleAndDropsADeadEntryUnclosed) {
    Load({"resprefab_ui", "resprefab_hero", "resprefab_effects"});
    // A Held keeps its object alive through a close that keeps objects; the Ref below merely
    // observes and does not keep its object alive.
    engine::Held<engine::GameObject> kept =  // game code holds it across the unload
        Registry().TryLoad<engine::GameObject>("ui_root_main/Panel");
    engine::Ref<engine::GameObject> destroyed =
        Registry().TryLoad<engine::GameObject>("prefabs/hero/Body");
    KillBehindTheRegistrysBack("resprefab_effects");
    CountCloses();
    Registry().UnloadBundle("resprefab_ui");
    Registry().UnloadBundle("resprefab_hero", true);
    // The entry is dead, so the registry drops it without calling the closer, yet logs the same
    // "unloaded" line as for a live one. Only closed_ tells the two apart: three lines, two
    // closes.
    Registry().UnloadBundle("resprefab_effects");
    EXPECT_THAT(Lines(), ElementsAre("UnloadBundle: unloaded resprefab_ui",
                                     "UnloadBundle: unloaded resprefab_hero",
                                     "UnloadBundle: unloaded resprefab_effects"));
    EXPECT_THAT(closed_, ElementsAre("resprefab_ui", "resprefab_hero"));
    EXPECT_THAT(Registry().GetLoadedBundleNames(), IsEmpty());
    // Asks the engine, not the registry's table: the two live bundles were really closed, and the
    // third was closed earlier by the kill.
    EXPECT_TRUE(engine::ResourceBundle::GetAllLoadedAssetBundles().empty());
    EXPECT_TRUE(kept.alive());
    EXPECT_FALSE(destroyed.alive());
    // The next request opens it from file again.
    EXPECT_TRUE(Registry().TryLoad<engine::GameObject>("ui_root_main/Panel"));
}

TEST_F(BundleRelease, UnloadBundleWhoseCloseFailsWarnsAndStillDropsTheEntry) {
    Load({"resprefab_ui"});
    CountCloses({"resprefab_ui"});
    Registry().UnloadBundle("resprefab_ui");
    // The warning takes the place of the "unloaded" line. The entry goes even though the closer
    // threw before reaching Unload, so here the registry and the engine disagree about whether the
    // bundle is open.
    EXPECT_THAT(Lines(),
                ElementsAre("UnloadBundle exception for resprefab_ui: cannot close resprefab_ui"));
    EXPECT_EQ(Warnings(), Lines());
    EXPECT_FALSE(Registry().IsBundleLoaded("resprefab_ui"));
}

// ---- UnloadAllNonEssentialBundles ----

TEST_F(BundleRelease, UnloadAllNonEssentialOnAnEmptyTableListsTheWholeEssentialSet) {
    // Both summary lines are written even with nothing to do, and the "keeping essentials" part
    // lists the configured set rather than the essentials that happen to be loaded.
    EXPECT_THAT(Registry().UnloadAllNonEssentialBundles(), IsEmpty());
    EXPECT_THAT(Lines(), ElementsAre(std::string("UnloadAllNonEssentialBundles: total loaded=0, to "
                                                 "unload=0, keeping essentials: ") +
                                         kEssentials,
                                     "After unload: 0 essential bundles remaining, unloaded 0"));
}

TEST_F(BundleRelease, UnloadAllNonEssentialReleasesDeadEntriesAndLeavesOutFailedCloses) {
    // Both variants share one fixture object, so what SetUp gives a fresh test is rebuilt by hand
    // each time round. The recording vectors are members and would otherwise carry the first run's
    // closes into the second.
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "effects fails to close" : "all close");
        Clean();
        device_.Open();
        HybridCLRPrefabLoader::Initialize();
        closed_.clear();
        unloadAllFlags_.clear();
        // Essentials sit between the others on purpose: the results must keep table order after
        // they are skipped. Five loaded less two essentials gives "to unload=3".
        Load({"resprefab_ui", "resprefab_joystick", "resprefab_hero", "resprefab_ui_login",
              "resprefab_effects"});
        KillBehindTheRegistrysBack("resprefab_hero");
        CountCloses(failing ? std::vector<std::string>{"resprefab_effects"}
                            : std::vector<std::string>{});
        std::vector<std::string> released = Registry().UnloadAllNonEssentialBundles(true);

        // The dead resprefab_hero counts as released although nothing is closed for it, while a
        // bundle whose close throws is left out. So the last line says "unloaded 3" when all close
        // and "unloaded 2" when resprefab_effects fails.
        std::vector<std::string> expected = {"resprefab_ui", "resprefab_hero"};
        std::vector<std::string> lines = {
            std::string("UnloadAllNonEssentialBundles: total loaded=5, to unload=3, keeping "
                        "essentials: ") +
            kEssentials};
        if (failing) {
            lines.push_back(
                "Exception unloading resprefab_effects: cannot close resprefab_effects");
        } else {
            expected.push_back("resprefab_effects");
        }
        lines.push_back("After unload: 2 essential bundles remaining, unloaded " +
                        std::to_string(expected.size()));
        EXPECT_EQ(released, expected);
        EXPECT_EQ(Lines(), lines);
        // The same in both runs: the failing close is recorded before it throws, and the dead
        // entry is not sent to the closer at all.
        EXPECT_THAT(closed_, ElementsAre("resprefab_ui", "resprefab_effects"));
        EXPECT_THAT(unloadAllFlags_, ElementsAre(true, true));
        // A failed close keeps resprefab_effects out of the returned list but not in the table;
        // its entry is gone in both runs.
        EXPECT_THAT(Registry().GetLoadedBundleNames(),
                    ElementsAre("resprefab_joystick", "resprefab_ui_login"));
    }
}

// Game code may close with anything thrown; each release guard still logs and goes on.
TEST_F(BundleRelease, CloseThatThrowsANonExceptionValueIsCaughtByEveryRelease) {
    const std::string odd = ": a thrown value that is not a std::exception (type unknown)";
    // Installed once for the whole test. It stays in place across the resets made by fresh, since
    // the later releases still meet it.
    CountCloses({"resprefab_ui", "resprefab_hero", "resprefab_effects"}, /*oddThrow=*/true);
    // Each release on freshly opened bundles (a failed close leaves the engine's bundle open).
    const auto fresh = [this](const std::vector<std::string>& bundles) {
        // The reset empties the table and clears the initialised state, so Initialize must follow.
        // In between, the engine closes what earlier failed closes left open, going round the
        // throwing closer. Load clears the log last, so nothing written here reaches the next
        // expectation.
        HybridCLRPrefabLoader::ResetForHotupdate();
        engine::ResourceBundle::UnloadAllAssetBundles(false);
        HybridCLRPrefabLoader::Initialize();
        Load(bundles);
    };
    fresh({"resprefab_ui"});
    Registry().UnloadBundle("resprefab_ui");
    EXPECT_THAT(Warnings(), ElementsAre("UnloadBundle exception for resprefab_ui" + odd));
    // Two failing bundles, so the second warning shows that the loop went on after the first
    // throw.
    fresh({"resprefab_hero", "resprefab_effects"});
    EXPECT_THAT(Registry().UnloadAllNonEssentialBundles(), IsEmpty());
    EXPECT_THAT(Warnings(), ElementsAre("Exception unloading resprefab_hero" + odd,
                                        "Exception unloading resprefab_effects" + odd));
    fresh({"resprefab_ui"});
    Registry().UnloadAllBundles();
    EXPECT_THAT(Warnings(), ElementsAre("UnloadAllBundles exception for resprefab_ui" + odd));
    fresh({"resprefab_effects"});
    HybridCLRPrefabLoader::ResetForHotupdate();
    EXPECT_THAT(Warnings(),
                ElementsAre("ResetForHotupdate Unload exception for resprefab_effects" + odd));
    EXPECT_THAT(Registry().GetLoadedBundleNames(), IsEmpty());
}

// ---- UnloadNonEssentialCompressedData and UnloadAllBundles ----

TEST_F(BundleRelease, CompressedDataUnloadCountsLiveBundlesAndClosesNothing) {
    Load({"resprefab_ui_login", "resprefab_ui", "resprefab_hero"});
    KillBehindTheRegistrysBack("resprefab_hero");
    CountCloses();
    // Three entries, one of them dead, are reported as "ALL 2 bundles": only live ones are
    // counted. The return value is the number released, here 0, and even the dead entry stays in
    // the table.
    EXPECT_EQ(Registry().UnloadNonEssentialCompressedData(), 0);
    EXPECT_THAT(Lines(), ElementsAre("UnloadNonEssentialCompressedData: KEEP ALL 2 bundles loaded "
                                     "(no Unload, avoid resource copies)"));
    EXPECT_THAT(closed_, IsEmpty());
    EXPECT_THAT(Registry().GetLoadedBundleNames(),
                ElementsAre("resprefab_ui_login", "resprefab_ui", "resprefab_hero"));
}

TEST_F(BundleRelease, UnloadAllBundlesClosesEssentialsTooAndEmptiesTheTableWhateverFails) {
    Load({"resprefab_ui_login", "resprefab_ui", "resprefab_hero", "resprefab_joystick"});
    KillBehindTheRegistrysBack("resprefab_hero");
    // Three of the four closes fail, essentials included; the fourth entry is the dead one, which
    // needs no close.
    CountCloses({"resprefab_ui_login", "resprefab_ui", "resprefab_joystick"});
    Registry().UnloadAllBundles();
    // The first line counts entries, dead one included, so it says 4 while three closes are tried.
    // The dead entry gets no line of its own, and "complete" is written whatever failed.
    EXPECT_THAT(
        Lines(),
        ElementsAre("UnloadAllBundles: unloading 4 bundles...",
                    "UnloadAllBundles exception for resprefab_ui_login: cannot close "
                    "resprefab_ui_login",
                    "UnloadAllBundles exception for resprefab_ui: cannot close resprefab_ui",
                    "UnloadAllBundles exception for resprefab_joystick: cannot close "
                    "resprefab_joystick",
                    "UnloadAllBundles complete"));
    EXPECT_THAT(closed_, ElementsAre("resprefab_ui_login", "resprefab_ui", "resprefab_joystick"));
    EXPECT_THAT(unloadAllFlags_, ElementsAre(false, false, false));
    EXPECT_THAT(Registry().GetLoadedBundleNames(), IsEmpty());
    // Unlike ResetForHotupdate, this empties the table but leaves the registry initialised, so
    // Load below works without another Initialize.
    EXPECT_TRUE(HybridCLRPrefabLoader::IsInitialized());

    // Without faults every live bundle really closes.
    HybridCLRPrefabLoaderTestPeer::SetBundleCloser({});
    // The three failed closes left their bundles open in the engine with no entry in the registry.
    // They are closed here so that Load opens them afresh.
    engine::ResourceBundle::UnloadAllAssetBundles(false);
    Load({"resprefab_ui_login", "resprefab_ui"});
    engine::Ref<engine::GameObject> panel =
        Registry().TryLoad<engine::GameObject>("ui_root_main/Panel");
    log_.Clear();
    Registry().UnloadAllBundles(true);
    EXPECT_THAT(Lines(), ElementsAre("UnloadAllBundles: unloading 2 bundles...",
                                     "UnloadAllBundles complete"));
    EXPECT_TRUE(engine::ResourceBundle::GetAllLoadedAssetBundles().empty());
    EXPECT_FALSE(panel.alive());  // the flag reached the engine's close
}

// ---- What game code keeps across a close ----

// Every unload and the reset, through the handles the registry hands out: a close that keeps
// objects leaves what game code holds alive and usable and frees the rest at once; a close
// that destroys them leaves every handle dead. A kept asset goes with its last handle.
TEST_F(BundleRelease, WhatGameCodeHoldsOutlivesEveryCloseThatKeepsObjectsAndNoOther) {
    // One way of closing, called through a common signature so that every case runs the same
    // checks.
    struct Case {
        const char* name;
        // Receives the registry and the unload flag. ResetForHotupdate is static and takes no
        // flag, so its case ignores both arguments.
        std::function<void(HybridCLRPrefabLoader&, bool)> close;
        std::vector<bool> flags;  // the reset has none: it always keeps objects
    };
    const Case cases[] = {
        {"UnloadBundle",
         [](auto& r, bool all) { r.UnloadBundle("resprefab_ui", all); },
         {false, true}},
        {"UnloadAllNonEssentialBundles",
         [](auto& r, bool all) { r.UnloadAllNonEssentialBundles(all); },
         {false, true}},
        {"UnloadAllBundles", [](auto& r, bool all) { r.UnloadAllBundles(all); }, {false, true}},
        {"ResetForHotupdate",
         [](auto&, bool) { HybridCLRPrefabLoader::ResetForHotupdate(); },
         {false}},
    };
    for (const Case& c : cases) {
        for (bool all : c.flags) {
            SCOPED_TRACE(std::string(c.name) + (all ? "(true)" : "(false)"));
            Clean();
            device_.Open();
            HybridCLRPrefabLoader::Initialize();
            // The three handles come from three different routes, TryLoad, the static Load and the
            // async load, and from three different bundles. All must obey the same lifetime rule.
            auto panel = Registry().TryLoad<engine::GameObject>("ui_root_main/Panel");
            auto body = HybridCLRPrefabLoader::Load<engine::GameObject>("prefabs/hero/Body");
            engine::Held<engine::TextAsset> smoke;
            Run(Registry().TryLoadAssetAsync<engine::TextAsset>(
                "effects/Smoke", [&](engine::Held<engine::TextAsset> a) { smoke = a; }));
            // The handle TryLoad returns dies at the end of this statement and the Ref does not
            // hold, so the asset has no holder when the close comes. It shares resprefab_ui with
            // the panel, so one close both keeps and frees.
            engine::Ref<engine::TextAsset> unheld =
                Registry().TryLoad<engine::TextAsset>("ui_root_main/Label");
            ASSERT_TRUE(panel && body && smoke && unheld);
            // Watches the panel without holding it, so its end can still be seen after the last
            // Held is given up.
            engine::Ref<engine::GameObject> panelSeen = panel;

            c.close(Registry(), all);
            ASSERT_FALSE(EngineBundle("resprefab_ui")) << "the bundle itself is closed";
            EXPECT_FALSE(unheld) << "nobody held it, yet the close kept it";
            EXPECT_EQ(panel.alive(), !all);
            // UnloadBundle closes resprefab_ui alone, so the assets from the other two bundles say
            // nothing about that case.
            if (c.name != std::string("UnloadBundle")) {
                EXPECT_EQ(body.alive(), !all);
                EXPECT_EQ(smoke.alive(), !all);
            }
            // After a destroying close there is nothing left to use. The test on panel also covers
            // a failed EXPECT above, which does not stop the test and would otherwise lead to
            // dereferencing a dead handle.
            if (all || !panel)
                continue;
            EXPECT_EQ(panel->name(), "Panel");
            engine::GameObject* instance = engine::GameObject::Instantiate(*panel);
            EXPECT_EQ(instance->name(), "MainPanel");  // built from the prefab's content
            // The order shows who holds the prefab: first the handle goes and the instance alone
            // keeps it, then the instance is destroyed and it is freed.
            panel = {};
            EXPECT_TRUE(panelSeen) << "its instance still refers to it";
            engine::Object::DestroyImmediate(instance);
            EXPECT_FALSE(panelSeen) << "freed with its last holder";
            if (c.name != std::string("UnloadBundle")) {
                EXPECT_EQ(smoke->text(), "smoke is text\n");
                engine::Ref<engine::TextAsset> smokeSeen = smoke;
                smoke = {};
                EXPECT_FALSE(smokeSeen) << "freed with its only Held";
            }
        }
    }
}

// ---- FastReopenBundles ----

TEST_F(BundleRelease, FastReopenChangesNothingForNoListOrOnlyLiveBundles) {
    // Neither a missing list, nor an empty one, nor live names given in reverse order may log
    // anything or reorder the table, which stays in opening order.
    Load({"resprefab_ui", "resprefab_hero"});
    Registry().FastReopenBundles(std::nullopt);
    Registry().FastReopenBundles(std::vector<std::string>{"resprefab_hero", "resprefab_ui"});
    Registry().FastReopenBundles(std::vector<std::string>{});
    EXPECT_THAT(Lines(), IsEmpty());
    EXPECT_THAT(Registry().GetLoadedBundleNames(), ElementsAre("resprefab_ui", "resprefab_hero"));
}

TEST_F(BundleRelease, FastReopenOpensWhatTheNonEssentialUnloadReleasedIgnoringTheBlock) {
    // A clock under the test's control makes the elapsed time in the summary exactly 0ms, so the
    // whole line can be compared.
    core::TestClock clock;
    core::ScopedClock use(clock);
    Load({"resprefab_ui", "resprefab_joystick", "resprefab_hero", "resprefab_effects"});
    KillBehindTheRegistrysBack("resprefab_effects");
    engine::Held<engine::GameObject> kept =  // game code holds it across the unload
        Registry().TryLoad<engine::GameObject>("ui_root_main/Panel");
    std::vector<std::string> released = Registry().UnloadAllNonEssentialBundles();
    ASSERT_EQ(released.size(), 3u);
    EXPECT_TRUE(kept.alive());  // closed keeping its objects
    // Set after the release, so that a reopen which honoured the block would leave resprefab_ui
    // out.
    HybridCLRPrefabLoader::BlockResprefabUI();
    KillBehindTheRegistrysBack("resprefab_joystick");  // a dead essential entry
    // The final list has seven names: resprefab_joystick, the three released, resprefab_ui again,
    // resprefab_missing and ../resprefab_ui. The first four open, the repeat finds a live bundle
    // and is silent, and the last two each log a failed search, giving "reopened 4 bundles".
    std::vector<std::string> names = released;
    names.insert(names.begin(), "resprefab_joystick");
    names.push_back("resprefab_ui");       // listed twice: opened once
    names.push_back("resprefab_missing");  // in neither location
    names.push_back("../resprefab_ui");    // no file name
    log_.Clear();
    Registry().FastReopenBundles(names);
    EXPECT_THAT(Lines(), ElementsAre("Loading bundle from streaming: resprefab_joystick",
                                     "Loading bundle from streaming: resprefab_ui",
                                     "Loading bundle from streaming: resprefab_hero",
                                     "Loading bundle from streaming: resprefab_effects",
                                     "Loading bundle from streaming: resprefab_missing",
                                     "Bundle not found: resprefab_missing",
                                     "Loading bundle from streaming: ../resprefab_ui",
                                     "Bundle not found: ../resprefab_ui",
                                     "FastReopenBundles: reopened 4 bundles in 0ms"));
    EXPECT_THAT(
        Registry().GetLoadedBundleNames(),
        ElementsAre("resprefab_joystick", "resprefab_ui", "resprefab_hero", "resprefab_effects"));
    // An entry alone proves little, since it may be dead; this checks that each name is open in
    // the engine too. It matters most for resprefab_joystick, which had an entry before the
    // reopen.
    for (const std::string& name : Registry().GetLoadedBundleNames())
        EXPECT_TRUE(EngineBundle(name)) << name;

    // Names that open nothing: no summary line.
    log_.Clear();
    Registry().FastReopenBundles(std::vector<std::string>{"resprefab_missing"});
    EXPECT_THAT(Lines(), ElementsAre("Loading bundle from streaming: resprefab_missing",
                                     "Bundle not found: resprefab_missing"));
}

// ---- ReloadBundleAsync ----

TEST_F(BundleRelease, ReloadOpensOnlyNamesWithoutAnEntryAndAlwaysSaysItIsDone) {
    core::TestClock clock;
    core::ScopedClock use(clock);
    // Both timestamps come from this clock, and the 7 milliseconds are padded to three digits,
    // giving 23:59:58.007. The date is not printed.
    clock.SetLocal({2026, 12, 23, 23, 59, 58, 7});
    Load({"resprefab_ui"});
    KillBehindTheRegistrysBack("resprefab_ui");
    // A dead entry is an entry: nothing reopened, nothing said.
    EXPECT_EQ(Run(Registry().ReloadBundleAsync("resprefab_ui")), 0);
    EXPECT_THAT(Lines(), IsEmpty());
    EXPECT_FALSE(EngineBundle("resprefab_ui"));

    // "Bundle reloaded" follows even after "Preload failed", so that line marks the end of the
    // attempt, not its success.
    Run(Registry().ReloadBundleAsync("resprefab_missing"));
    Run(Registry().ReloadBundleAsync("resprefab_hero"));
    EXPECT_THAT(Lines(), ElementsAre("Reloading bundle: resprefab_missing at 23:59:58.007",
                                     "Preload failed: resprefab_missing",
                                     "Bundle reloaded: resprefab_missing at 23:59:58.007",
                                     "Reloading bundle: resprefab_hero at 23:59:58.007",
                                     "Bundle reloaded: resprefab_hero at 23:59:58.007"));
    // resprefab_ui is listed but still dead, as its reload did nothing; resprefab_hero is the only
    // entry added.
    EXPECT_THAT(Registry().GetLoadedBundleNames(), ElementsAre("resprefab_ui", "resprefab_hero"));
    EXPECT_TRUE(EngineBundle("resprefab_hero"));
}

// ---- ResetForHotupdate ----

TEST_F(BundleRelease, ResetClosesLiveBundlesKeepsTheirObjectsAndClearsEverything) {
    // Each mapping line gives a lower-case key, the bundle and the asset's path, separated by
    // bars. SetUp has already initialised the registry with another mapping, so the reset and
    // Initialize below are needed for this one to be read.
    device_.Mapping("ui_root_main/panel|resprefab_ui|UI/Main/Panel.prefab\n");
    HybridCLRPrefabLoader::ResetForHotupdate();
    HybridCLRPrefabLoader::Initialize();
    ASSERT_TRUE(Registry().Contains("ui_root_main/panel"));
    // The reset clears the instance in place and does not replace it, so a pointer taken earlier
    // must still match afterwards.
    HybridCLRPrefabLoader* before = &Registry();
    Load({"resprefab_ui_login", "resprefab_ui", "resprefab_hero", "resprefab_effects"});
    engine::Held<engine::GameObject> kept =  // game code holds it across the unload
        Registry().TryLoad<engine::GameObject>("ui_root_main/panel");
    // Run before the reset so that its once-only state is used up; the second run further down
    // then shows that the reset restored it.
    Run(Registry().PreloadRemainingBundlesAsync());
    HybridCLRPrefabLoader::BlockResprefabUI();
    KillBehindTheRegistrysBack("resprefab_hero");
    CountCloses({"resprefab_effects"});
    log_.Clear();

    // The second call finds an empty table and writes only the final line. Of the four entries,
    // two close with a line each, one warns and the dead resprefab_hero is passed over in silence,
    // so five lines in all.
    HybridCLRPrefabLoader::ResetForHotupdate();
    HybridCLRPrefabLoader::ResetForHotupdate();
    EXPECT_THAT(Lines(), ElementsAre("ResetForHotupdate: Unloaded bundle resprefab_ui_login",
                                     "ResetForHotupdate: Unloaded bundle resprefab_ui",
                                     "ResetForHotupdate Unload exception for resprefab_effects: "
                                     "cannot close resprefab_effects",
                                     "ResetForHotupdate: all static/instance state cleared",
                                     "ResetForHotupdate: all static/instance state cleared"));
    EXPECT_THAT(closed_, ElementsAre("resprefab_ui_login", "resprefab_ui", "resprefab_effects"));
    EXPECT_TRUE(kept.alive());
    EXPECT_EQ(&Registry(), before);
    EXPECT_FALSE(HybridCLRPrefabLoader::IsInitialized());
    EXPECT_THAT(Registry().GetLoadedBundleNames(), IsEmpty());
    EXPECT_FALSE(Registry().Contains("ui_root_main/panel"));

    // Initialised again: the mapping is read anew, the block is gone and the remaining preload
    // may run once more.
    HybridCLRPrefabLoaderTestPeer::SetBundleCloser({});
    // The failed close left resprefab_effects open in the engine, unknown to the cleared registry.
    engine::ResourceBundle::UnloadAllAssetBundles(false);
    log_.Clear();
    HybridCLRPrefabLoader::Initialize();
    EXPECT_TRUE(Registry().Contains("ui_root_main/panel"));
    // Would be refused if the block set before the reset were still in force, as it needs
    // resprefab_ui.
    EXPECT_TRUE(Registry().TryLoad<engine::GameObject>("ui_root_main/panel"));
    // The load above has already opened the one bundle the mapping names, so the preload runs but
    // finds nothing new.
    Run(Registry().PreloadRemainingBundlesAsync());
    EXPECT_THAT(Lines(), ElementsAre("Mapping loaded: 1 entries",
                                     "Loading bundle from streaming: resprefab_ui",
                                     ::testing::StartsWith("Preloading remaining 1 bundles"),
                                     "Remaining preload: no new bundles to load"));
}

TEST_F(BundleRelease, ATaskWaitingAcrossTheResetStoresItsBundleInTheEmptiedTable) {
    Load({"resprefab_hero"});
    // Starts the reload and lets it run to its first wait; the check that it is not done makes
    // sure the reset really falls in the middle.
    engine::TaskHandle reload =
        engine::Engine::StartTask(Registry().ReloadBundleAsync("resprefab_ui"));
    ASSERT_FALSE(reload.done());
    HybridCLRPrefabLoader::ResetForHotupdate();
    // The wrapper turns the running handle into a task that Run can drive to its end. The handle
    // is a parameter, not a capture, because a coroutine copies its parameters into its own frame,
    // while captures stay in the lambda object. The reset does not cancel the reload:
    // resprefab_hero is gone, and resprefab_ui is then stored although nothing has initialised the
    // registry again.
    Run(engine::Task([](engine::TaskHandle h) -> engine::Task { co_await h; }(reload)));
    EXPECT_THAT(Registry().GetLoadedBundleNames(), ElementsAre("resprefab_ui"));
}

// A registry that was never used: the reset clears the flags, says only its last line and
// creates nothing. Run in a fresh process, since any earlier test has made the instance.
TEST(BundleRegistryReset, ResetBeforeFirstUseOnlyWritesItsFinalLine) {
    // In this style the child process starts the test binary again and runs just this test,
    // instead of inheriting the memory of the current process with an instance already made. For
    // the same reason this is a plain TEST, since the fixture's SetUp would create the registry.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Checks made in the child cannot report to the parent, so they are gathered in ok and passed
    // back as the exit code, 0 for success. The log goes to stderr to help explain a failure, and
    // _Exit leaves without running static destructors. Texts are compared raw here, hence the
    // bracketed prefix that the expectations on Lines() do not have.
    EXPECT_EXIT(
        {
            engine::LogCapture log;
            HybridCLRPrefabLoader::BlockResprefabUI();
            log.Clear();
            HybridCLRPrefabLoader::ResetForHotupdate();
            std::vector<std::string> texts = log.texts();
            bool ok = texts.size() == 1 &&
                      texts[0] ==
                          "[HybridCLRPrefabLoader] ResetForHotupdate: all static/instance state "
                          "cleared" &&
                      !HybridCLRPrefabLoader::IsInitialized() &&
                      !HybridCLRPrefabLoader::InstanceExists();
            // The block is gone: the open of "resprefab_ui" is tried (and finds no file).
            HybridCLRPrefabLoader::Initialize();
            log.Clear();
            HybridCLRPrefabLoader::Instance().TryLoad<engine::GameObject>("ui_root_main/Panel");
            texts = log.texts();
            ok = ok && !texts.empty() &&
                 texts.front() ==
                     "[HybridCLRPrefabLoader] Loading bundle from streaming: resprefab_ui" &&
                 texts.back() == "[HybridCLRPrefabLoader] Bundle not found: resprefab_ui";
            for (const std::string& t : texts)
                std::fprintf(stderr, "%s\n", t.c_str());
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace aot::test
