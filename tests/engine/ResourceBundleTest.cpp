// Bundles as the boot layer uses them: opened from folders and in place from a package,
// listed in open order, loaded from by name, unloaded with or without their objects.
#include "engine/ResourceBundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "StorageTestSupport.h"
#include "core/File.h"
#include "engine/GameObject.h"
#include "engine/Shader.h"
#include "engine/Task.h"
#include "engine/TextAsset.h"
#include "engine/Texture2D.h"
#include "pipeline/BundleWriter.h"
#include "pipeline/ZipWriter.h"
#include "storage/ZipArchive.h"

namespace {

using namespace storage_test;
using engine::ResourceBundle;

// Drives the bundle loader through its public calls and checks the objects, the list of loaded
// bundles and the captured warnings that result. Tests on this fixture take a bool and run once
// against bundle files in a folder and once against the same bundles inside an APK. Tests on the
// second fixture, further down, take no parameter and mostly build their own damaged or compressed
// input. The list of loaded bundles outlives a single call and is compared exactly, so a test has
// to start with none loaded. A log capture has to exist before the call whose warning it checks.
class ResourceBundleTest : public StorageTest, public ::testing::WithParamInterface<bool> {
  protected:
    // The fixture bundle's location in folder mode or APK mode.
    std::string Location(const std::string& name) const {
        return GetParam() ? ApkBundle(name) : FolderBundle(name);
    }
};

// The open bundle is asked for the same text asset under several spellings, and the first loaded
// object serves as the reference that later loads are compared with.
TEST_P(ResourceBundleTest, OpensAndLoadsAssetsByPathOrNameIgnoringCaseAndOnlyOfTheType) {
    auto bundle = ResourceBundle::LoadFromFile(Location("resprefab_ui"));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->name(), "resprefab_ui");
    EXPECT_EQ(bundle->GetAllAssetNames(),
              (std::vector<std::string>{"Assembly-CSharp.dll.bytes", "Data/Notes.txt",
                                        "Prefabs/Panel.prefab", "Shaders/Broken.shader",
                                        "Shaders/UI.shader"}));
    auto notes = bundle->LoadAsset<engine::TextAsset>("Notes");
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->text(), "notes from the ui bundle\n");
    EXPECT_EQ(notes->name(), "Notes");
    EXPECT_EQ(notes->path(), "Data/Notes.txt");
    struct Case {
        const char* name;
        bool found;
    };
    // A name matches in two forms, ignoring case: the full path with its extension, or the file
    // name without its last extension. "Notes.txt" mixes the two (no folder, but an extension) and
    // "Data/Notes" does so the other way round, so neither is found.
    const Case cases[] = {{"notes", true},
                          {"NOTES", true},
                          {"data/notes.txt", true},
                          {"Data/Notes.TXT", true},
                          {"Notes.txt", false},
                          {"Data/Notes", false},
                          {"", false}};
    for (const auto& c : cases) {
        auto asset = bundle->LoadAsset<engine::TextAsset>(c.name);
        EXPECT_EQ(static_cast<bool>(asset), c.found) << c.name;
        if (asset) {
            EXPECT_EQ(asset.get(), notes.get()) << "a second load made a second object";
        }
    }
    // "Assembly-CSharp.dll.bytes": its name is "Assembly-CSharp.dll", as the loader asks.
    auto dll = bundle->LoadAsset<engine::TextAsset>("Assembly-CSharp.dll");
    ASSERT_TRUE(dll);
    EXPECT_EQ(dll->bytes().size(), 37u);
    // The requested type is part of the lookup: a name that exists but belongs to another type
    // gives none instead of a wrongly typed object.
    EXPECT_FALSE(bundle->LoadAsset<engine::Shader>("Notes"));
    EXPECT_FALSE(bundle->LoadAsset<engine::GameObject>("Notes"));
    // Asking for the base type accepts the text asset and returns the object already loaded, not a
    // second one.
    EXPECT_EQ(bundle->LoadAsset<engine::Object>("Notes").get(), notes.get());
    EXPECT_TRUE(bundle->LoadAsset<engine::Shader>("UI"));
    // Both shader entries count, including "Broken.shader". The base type then matches all five
    // listed assets.
    EXPECT_EQ(bundle->LoadAllAssets<engine::Shader>().size(), 2u);
    EXPECT_EQ(bundle->LoadAllAssets<engine::Object>().size(), 5u);
}

// Follows a prefab from inert template to live instance. The capture opens before the bundle does,
// so the warning about the unknown component type is caught whichever step emits it.
TEST_P(ResourceBundleTest, PrefabInstancesGetTheirComponentsFieldsAndChildren) {
    engine::LogCapture log;
    auto bundle = ResourceBundle::LoadFromFile(Location("resprefab_ui"));
    ASSERT_TRUE(bundle);
    auto prefab = bundle->LoadAsset<engine::GameObject>("panel");
    ASSERT_TRUE(prefab);
    EXPECT_EQ(prefab->name(), "Panel");
    EXPECT_FALSE(prefab->inWorld());
    EXPECT_EQ(Spinner::awakeCount, 0) << "a template must stay inert";
    EXPECT_TRUE(AnyContains(log.texts(engine::LogChannel::Warning),
                            {"Game.Missing.Label", "'Label'", "missing"}));
    engine::GameObject* panel = engine::GameObject::Instantiate(*prefab);
    ASSERT_TRUE(panel->inWorld());
    auto* spinner = panel->GetComponent<Spinner>();
    ASSERT_NE(spinner, nullptr);
    // The component records its speed when it awakes, so 7.0 shows that the prefab's value had
    // been applied by then. A check of the current speed could not tell whether the field was set
    // before or after.
    EXPECT_EQ(spinner->speedAtAwake, 7.0) << "fields must be set before Awake";
    ASSERT_EQ(panel->children().size(), 2u);
    EXPECT_EQ(panel->children()[1]->name(), "Label");
    // A component whose type is missing costs only that component: the child object is still
    // created, with nothing attached.
    EXPECT_TRUE(panel->children()[1]->components().empty());
}

TEST_P(ResourceBundleTest, TheLoadedListKeepsOpenOrderAndRefusesASecondBundleOfALoadedName) {
    engine::LogCapture log;
    TempDir dir;
    // The copy is taken from the folder in both modes, because it needs a real file. Its file is
    // called "copy", yet it counts as "scenes_core", so a bundle's identity does not come from its
    // file name.
    std::filesystem::copy_file(FolderBundle("scenes_core"), dir / "copy");
    auto ui = ResourceBundle::LoadFromFile(Location("resprefab_ui"));
    auto core = ResourceBundle::LoadFromFile(Location("scenes_core"));
    ASSERT_TRUE(ui && core);
    EXPECT_EQ(LoadedBundleNames(), (std::vector<std::string>{"resprefab_ui", "scenes_core"}));
    EXPECT_FALSE(ResourceBundle::LoadFromFile(dir / "copy"));
    // The warning has to name the refused file, the name in conflict and the location of the
    // bundle that already holds it.
    EXPECT_TRUE(AnyContains(log.texts(engine::LogChannel::Warning),
                            {dir / "copy", "'scenes_core'", Location("scenes_core")}));
    EXPECT_FALSE(ResourceBundle::LoadFromFile(Location("scenes_core"))) << "the same file again";
    core->Unload(false);
    EXPECT_FALSE(core);
    EXPECT_EQ(LoadedBundleNames(), (std::vector<std::string>{"resprefab_ui"}));
    // Unloading freed the name, so the copy refused above now opens, and it takes its place at the
    // end of the list.
    auto again = ResourceBundle::LoadFromFile(dir / "copy");
    ASSERT_TRUE(again);
    EXPECT_EQ(LoadedBundleNames(), (std::vector<std::string>{"resprefab_ui", "scenes_core"}));
}

TEST_P(ResourceBundleTest, UnloadTrueDestroysLoadedObjectsUnloadFalseKeepsOnlyWhatIsHeld) {
    // The second pass opens the same bundle again, which works only because the first pass's
    // unload took it off the loaded list.
    for (bool all : {true, false}) {
        auto bundle = ResourceBundle::LoadFromFile(Location("resprefab_ui"));
        ASSERT_TRUE(bundle);
        engine::Held<engine::TextAsset> notes = bundle->LoadAsset<engine::TextAsset>("Notes");
        engine::Held<engine::GameObject> prefab = bundle->LoadAsset<engine::GameObject>("Panel");
        ASSERT_TRUE(notes && prefab);
        bundle->Unload(all);
        EXPECT_FALSE(bundle);
        EXPECT_TRUE(LoadedBundleNames().empty());
        // Unload(true) destroys the objects even though they are held here, so a Held does not
        // protect against it. With false both stay alive.
        EXPECT_EQ(notes.alive(), !all);
        EXPECT_EQ(prefab.alive(), !all);
        if (!all) {
            EXPECT_EQ(notes->text(), "notes from the ui bundle\n");
            // The surviving template can still be instantiated, component included, after its
            // bundle is gone.
            EXPECT_TRUE(engine::GameObject::Instantiate(*prefab)->GetComponent<Spinner>());
        }
    }
}

// After Unload(false) an asset lives exactly as long as a Held or an instance made from it.
TEST_P(ResourceBundleTest, AnAssetOfAnUnloadedBundleIsFreedWithItsLastHolder) {
    auto bundle = ResourceBundle::LoadFromFile(Location("resprefab_ui"));
    ASSERT_TRUE(bundle);
    // A Ref only observes: it turns false once its object is destroyed and does not keep it alive.
    // That lets the test watch both assets without affecting their lifetime.
    engine::Ref<engine::TextAsset> unheld = bundle->LoadAsset<engine::TextAsset>("Notes");
    engine::Ref<engine::GameObject> prefab = bundle->LoadAsset<engine::GameObject>("Panel");
    ASSERT_TRUE(unheld && prefab);
    engine::Ref<engine::GameObject> instance = engine::GameObject::Instantiate(*prefab);
    // The optional lets this Held be dropped at a chosen point. The holders then go one at a time:
    // this one, its copy, the first instance and the second, with the prefab expected to live
    // until the last is gone.
    std::optional<engine::Held<engine::GameObject>> held(prefab);
    engine::Held<engine::GameObject> copy = *held;
    bundle->Unload(false);
    EXPECT_FALSE(unheld) << "nothing referred to it, yet it was kept";
    held.reset();
    EXPECT_TRUE(prefab) << "a copy of the Held still refers to it";
    copy = {};
    EXPECT_TRUE(prefab) << "an instance made from it is alive";
    // Made while the first instance is the only thing keeping the prefab alive, so instances can
    // take over from one another.
    engine::Ref<engine::GameObject> second = engine::GameObject::Instantiate(*prefab);
    EXPECT_TRUE(second->GetComponent<Spinner>());
    engine::Object::DestroyImmediate(instance.get());
    EXPECT_TRUE(prefab) << "the second instance still refers to it";
    engine::Object::DestroyImmediate(second.get());
    EXPECT_FALSE(prefab) << "freed with the last instance";
    EXPECT_FALSE(engine::Held<engine::GameObject>(prefab))
        << "a Held of a dead object holds nothing";
}

// The operation is taken by value, so it lives in the coroutine's frame across the suspension. The
// result goes through a bare pointer, so the caller's variable must outlive the task.
engine::Task AwaitOpen(engine::BundleOpenOperation op, engine::Ref<ResourceBundle>* out) {
    co_await op;
    *out = op.assetBundle();
}

TEST_P(ResourceBundleTest, AsyncOpenIsUsableAfterATightPollOrAnAwait) {
    auto polled = ResourceBundle::LoadFromFileAsync(Location("resprefab_ui"));
    // No frame is ticked here, so the polling itself has to bring the open to its end. The frame
    // count of 0 checked below confirms it.
    while (!polled.isDone()) {
    }
    ASSERT_TRUE(polled.assetBundle());
    EXPECT_EQ(polled.assetBundle()->name(), "resprefab_ui");
    EXPECT_EQ(LoadedBundleNames(), (std::vector<std::string>{"resprefab_ui"}))
        << "the bundle must be in the loaded list without a frame";
    EXPECT_EQ(engine::Engine::frameCount(), 0);

    engine::Ref<ResourceBundle> awaited;
    engine::Engine::StartTask(
        AwaitOpen(ResourceBundle::LoadFromFileAsync(Location("scenes_core")), &awaited));
    // The awaiting task, unlike the poll, is driven by ticking. The polled bundle is still open,
    // so the list then holds both in the order they were opened.
    EXPECT_TRUE(TickUntil([&] { return static_cast<bool>(awaited); }));
    EXPECT_EQ(LoadedBundleNames(), (std::vector<std::string>{"resprefab_ui", "scenes_core"}));
}

TEST_P(ResourceBundleTest, FourAsyncOpensSideBySideAllArriveAndADuplicateGivesNone) {
    engine::LogCapture log;
    std::vector<engine::BundleOpenOperation> ops;
    // "scenes_core" is requested twice while neither open has finished, and "missing" has no
    // bundle behind it.
    for (const char* name : {"resprefab_ui", "scenes_core", "scenes_core", "missing"})
        ops.push_back(ResourceBundle::LoadFromFileAsync(Location(name)));
    EXPECT_TRUE(TickUntil(
        [&] { return std::all_of(ops.begin(), ops.end(), [](auto& op) { return op.isDone(); }); }));
    EXPECT_TRUE(ops[0].assetBundle());
    // Either of the two equal requests may win, so the test asks only that exactly one has a
    // bundle. With "resprefab_ui" that makes the two loaded names expected below.
    EXPECT_NE(static_cast<bool>(ops[1].assetBundle()), static_cast<bool>(ops[2].assetBundle()));
    EXPECT_FALSE(ops[3].assetBundle());
    EXPECT_TRUE(AnyContains(log.texts(engine::LogChannel::Warning), {"missing"}));
    EXPECT_EQ(LoadedBundleNames().size(), 2u);
}

// The separate done flag tells a finished load that gave none from one still running. Waiting on
// the reference alone could not.
engine::Task AwaitAsset(engine::AssetLoadOperation op, engine::Ref<engine::TextAsset>* out,
                        bool* done) {
    co_await op;
    *out = op.assetAs<engine::TextAsset>();
    *done = true;
}

TEST_P(ResourceBundleTest, AsyncAssetLoadsDeliverTheAssetOrNone) {
    auto bundle = ResourceBundle::LoadFromFile(Location("resprefab_ui"));
    ASSERT_TRUE(bundle);
    engine::Ref<engine::TextAsset> notes;
    bool done = false;
    engine::Engine::StartTask(
        AwaitAsset(bundle->LoadAssetAsync<engine::TextAsset>("notes"), &notes, &done));
    EXPECT_TRUE(TickUntil([&] { return done; }));
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->text(), "notes from the ui bundle\n");
    // Asynchronous and blocking loads share one object per asset.
    EXPECT_EQ(notes.get(), bundle->LoadAsset<engine::TextAsset>("Notes").get());

    auto wrongType = bundle->LoadAssetAsync<engine::Shader>("Notes");
    while (!wrongType.isDone()) {
    }
    EXPECT_FALSE(wrongType.asset());

    // A bundle unloaded while its asset loads: the load gives none.
    auto late = bundle->LoadAssetAsync<engine::TextAsset>("Assembly-CSharp.dll");
    // The unload comes before the first check of the operation. The operation must still report
    // done, or the loop below would not end.
    bundle->Unload(true);
    while (!late.isDone()) {
    }
    EXPECT_FALSE(late.asset());
}

// The generator turns the parameter into a readable test suffix: false gives "Folder" and true
// gives "Apk".
INSTANTIATE_TEST_SUITE_P(FolderAndApk, ResourceBundleTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Apk" : "Folder"; });

class ResourceBundleFiles : public StorageTest {};

// Guards the fixture itself: the APK runs above depend on these entries being stored, since a
// compressed one is refused, as the next test shows.
TEST_F(ResourceBundleFiles, TheFixtureApkKeepsBundlesStoredSoTheyOpenInPlace) {
    auto apk = storage::ZipArchive::OpenFile(DeviceApk());
    for (const char* name : {"scenes_core", "resprefab_ui"}) {
        auto index = apk->Find(std::string("assets/AssetbundlesCache/") + name);
        ASSERT_TRUE(index) << name;
        EXPECT_TRUE(apk->Stat(*index).stored) << name;
    }
}

TEST_F(ResourceBundleFiles, ACompressedBundleEntryInsideAnApkIsRefusedWithAClearWarning) {
    engine::LogCapture log;
    TempDir dir;
    pipeline::ZipWriter apk(dir / "app.apk");
    apk.AddFile("assets/AssetbundlesCache/scenes_core", FolderBundle("scenes_core"),
                pipeline::ZipWriter::Method::Deflate);
    apk.Commit();
    std::string location =
        "jar:file://" + (dir / "app.apk") + "!/assets/AssetbundlesCache/scenes_core";
    EXPECT_FALSE(ResourceBundle::LoadFromFile(location));
    EXPECT_TRUE(AnyContains(log.texts(engine::LogChannel::Warning), {location, "compressed"}));
    // The asynchronous path refuses the same entry by finishing with no bundle, so a caller that
    // polls does not hang.
    auto op = ResourceBundle::LoadFromFileAsync(location);
    while (!op.isDone()) {
    }
    EXPECT_FALSE(op.assetBundle());
}

// Here the bundle is a file of its own instead of a compressed entry within a package, and its
// content reads as usual.
TEST_F(ResourceBundleFiles, ADeflatedBundleFileOpensAndReadsLikeAStoredOne) {
    auto bundle = ResourceBundle::LoadFromFile(Fixtures() + "/compressed/resprefab_ui_z");
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->name(), "resprefab_ui_z");
    EXPECT_EQ(bundle->LoadAsset<engine::TextAsset>("Notes")->text(), "notes from the ui bundle\n");
}

TEST_F(ResourceBundleFiles, DamagedOrMissingFilesGiveNoneAndAWarningNamingTheFile) {
    TempDir dir;
    core::File::WriteAllBytes(dir / "garbage", "this is not a zip archive at all");
    auto whole = core::File::ReadAllBytes(FolderBundle("resprefab_ui"));
    core::File::WriteAllBytes(dir / "truncated",
                              std::string(whole.begin(), whole.begin() + whole.size() / 2));
    // Covers four failures: wrong content, a file cut in half, a path that was not written, and a
    // directory in place of a file. The capture is made anew in each pass, so one file's warning
    // cannot satisfy the check for another.
    for (std::string file : {dir / "garbage", dir / "truncated", dir / "absent", dir.str()}) {
        engine::LogCapture log;
        EXPECT_FALSE(ResourceBundle::LoadFromFile(file)) << file;
        EXPECT_TRUE(AnyContains(log.texts(engine::LogChannel::Warning), {"'" + file + "'"}))
            << file;
    }
    EXPECT_TRUE(LoadedBundleNames().empty());
}

// One bundle holds one good asset and five bad ones. It must open regardless, because a damaged
// asset fails only its own load.
TEST_F(ResourceBundleFiles, DamagedAssetsGiveNoneWithAWarningAndTexturesDecode) {
    TempDir dir;
    pipeline::BundleWriter writer(dir / "tex", "tex", false);
    // Four bytes per pixel: 2 x 1 needs 8, which the string supplies. "Short" claims 2 x 2, so 16
    // bytes, but carries 4, and "Huge" claims 100000 x 1 with no pixel data.
    writer.AddBytes("Icon.tex", engine::Texture2D::Encode(2, 1, "RGBAwxyz"));
    writer.AddBytes("Short.tex", engine::Texture2D::Encode(2, 2, "RGBA"));
    writer.AddBytes("Huge.tex", engine::Texture2D::Encode(100000, 1, ""));
    writer.AddBytes("Bad.prefab", R"({"name": "Bad", "children": [7]})");
    // Without a depth check first, a few MiB of brackets cost the JSON parser gigabytes.
    writer.AddBytes("Deep.prefab", std::string(8u << 20, '['));
    // 17 MiB of leading spaces is 17,825,792 bytes, over the 16,777,216 limit. The JSON after them
    // is well formed, so size alone is the reason for refusal.
    writer.AddBytes("Big.prefab", std::string(17u << 20, ' ') + R"({"name": "Big"})");
    writer.Commit();
    auto bundle = ResourceBundle::LoadFromFile(dir / "tex");
    ASSERT_TRUE(bundle);
    auto icon = bundle->LoadAsset<engine::Texture2D>("Icon");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width(), 2u);
    EXPECT_EQ(icon->height(), 1u);
    EXPECT_EQ(std::string(icon->pixels().begin(), icon->pixels().end()), "RGBAwxyz");
    for (const char* name : {"Short", "Huge"}) {
        engine::LogCapture log;
        EXPECT_FALSE(bundle->LoadAsset<engine::Texture2D>(name)) << name;
        EXPECT_TRUE(AnyContains(log.texts(engine::LogChannel::Warning), {name, dir / "tex"}));
    }
    struct Case {
        const char* name;
        const char* fault;
    };
    // Each fault text ties a refusal to its own check. The 8 MiB of brackets are 8,388,608 bytes,
    // under the size limit, so "Deep" has to fail on nesting. "Bad" has the number 7 where a child
    // object belongs, and the warning gives its position.
    const Case prefabs[] = {{"Bad", "children[0]"},
                            {"Deep", "deeper than 64"},
                            {"Big", "more than the limit of 16777216"}};
    for (const auto& c : prefabs) {
        engine::LogCapture log;
        EXPECT_FALSE(bundle->LoadAsset<engine::GameObject>(c.name)) << c.name;
        EXPECT_TRUE(
            AnyContains(log.texts(engine::LogChannel::Warning), {c.name, dir / "tex", c.fault}))
            << c.name;
    }
}

}  // namespace
