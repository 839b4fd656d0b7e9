// Scene loads: bundle scenes before built-in ones, replacement that spares surviving objects,
// components by registered type name, and the errors of unknown or damaged scenes.
#include "engine/SceneManager.h"

#include <gtest/gtest.h>

#include "StorageTestSupport.h"
#include "engine/GameObject.h"
#include "engine/Task.h"
#include "engine/World.h"
#include "pipeline/BundleWriter.h"

namespace {

using namespace storage_test;
using engine::SceneManager;

// Keeps the order in which the world lists its roots. The tests compare the whole vector, so a
// leftover object, a missing one or a changed order each fail them.
std::vector<std::string> RootNames() {
    std::vector<std::string> names;
    for (auto* root : engine::World::rootObjects())
        names.push_back(root->name());
    return names;
}

// The parameter picks the storage: false runs a test against the unpacked folder, true against the
// same assets inside an apk.
class SceneManagerTest : public StorageTest, public ::testing::WithParamInterface<bool> {
  protected:
    // The base set-up comes first because it resets the engine; the device is then opened on that
    // clean state. The second path lies in this test's own scratch folder, so tests do not share
    // it.
    void SetUp() override {
        StorageTest::SetUp();
        engine::Device::Open(GetParam() ? DeviceApk() : DeviceFolder(), temp_ / "files");
    }
    // Must follow the same parameter as SetUp, so that the bundle comes from the storage the
    // device was opened on.
    std::string CoreBundle() const {
        return GetParam() ? ApkBundle("scenes_core") : FolderBundle("scenes_core");
    }
    // Being a fixture member, it is destroyed after TearDown, so the folder is still there when
    // the device is closed.
    TempDir temp_;
};

TEST_P(SceneManagerTest, ABundleSceneWinsOverTheBuiltInSceneOfTheSameName) {
    ASSERT_TRUE(SceneManager::LoadScene("SceneLogo"));
    EXPECT_EQ(RootNames(), (std::vector<std::string>{"BuiltinLogo"}));
    EXPECT_EQ(SceneManager::GetActiveScene().source(), "builtin");

    auto bundle = engine::ResourceBundle::LoadFromFile(CoreBundle());
    ASSERT_TRUE(bundle);
    // The name is lower case on purpose: it still finds "Scenes/SceneLogo.scene", so the match
    // ignores case as well as folder and extension. The path checked below keeps the bundle's own
    // spelling.
    ASSERT_TRUE(SceneManager::LoadScene("scenelogo"));
    EXPECT_EQ(RootNames(), (std::vector<std::string>{"Logo", "Broken"}));
    EXPECT_EQ(SceneManager::GetActiveScene().source(), "scenes_core");
    EXPECT_EQ(SceneManager::GetActiveScene().path(), "Scenes/SceneLogo.scene");

    // With the bundle gone the same name must fall back to the built-in scene, which shows that
    // the choice is made at each load and not remembered.
    bundle->Unload(false);
    ASSERT_TRUE(SceneManager::LoadScene("SceneLogo"));
    EXPECT_EQ(RootNames(), (std::vector<std::string>{"BuiltinLogo"}));
}

TEST_P(SceneManagerTest, LoadingReplacesEveryOpenSceneButSparesSurvivingObjects) {
    auto* survivor = engine::GameObject::Create("Survivor");
    engine::Object::DontDestroyOnLoad(survivor);
    // A Ref turns false once its object is destroyed, which a raw pointer could not show.
    engine::Ref<engine::GameObject> temporary = engine::GameObject::Create("Temporary");
    ASSERT_TRUE(SceneManager::LoadScene("Boot"));
    EXPECT_FALSE(temporary);
    EXPECT_EQ(RootNames(), (std::vector<std::string>{"Survivor", "Boot"}));
    // The survivor is root 0 of the world but not of the active scene. Index 0 here is therefore
    // "Boot", and the check that it dies with the next load would fail if it were the survivor.
    engine::Ref<engine::GameObject> boot = SceneManager::GetActiveScene().GetRootGameObjects()[0];
    ASSERT_TRUE(SceneManager::LoadScene("SceneLogo"));
    EXPECT_FALSE(boot);
    EXPECT_EQ(RootNames(), (std::vector<std::string>{"Survivor", "BuiltinLogo"}));
}

TEST_P(SceneManagerTest, ComponentsGetFieldsBeforeAwakeAndAMissingTypeIsReportedByName) {
    // The capture has to exist before the load, since the warning about the missing type is logged
    // while the scene is built.
    engine::LogCapture log;
    ASSERT_TRUE(engine::ResourceBundle::LoadFromFile(CoreBundle()));
    ASSERT_TRUE(SceneManager::LoadScene("SceneLogo"));
    auto roots = SceneManager::GetActiveScene().GetRootGameObjects();
    ASSERT_EQ(roots.size(), 2u);
    auto* spinner = roots[0]->GetComponent<Spinner>();
    ASSERT_NE(spinner, nullptr);
    // Spinner copies speed into speedAtAwake inside Awake. A value of 2.5 thus proves the field
    // was set first: had Awake run earlier it would be 0, and without any Awake it would be -1.
    EXPECT_EQ(spinner->speedAtAwake, 2.5);
    EXPECT_EQ(spinner->label, "core");
    ASSERT_EQ(roots[0]->children().size(), 1u);
    EXPECT_NE(roots[0]->children()[0]->GetComponent<Spinner>(), nullptr);
    // A missing type costs only the component; its object is still made and the load still
    // succeeds.
    EXPECT_TRUE(roots[1]->components().empty());
    EXPECT_TRUE(AnyContains(log.texts(engine::LogChannel::Warning),
                            {"Game.Missing.Controller", "'Broken'", "missing"}));

    // An inactive object is made, but its components do not wake.
    Spinner::awakeCount = 0;
    ASSERT_TRUE(SceneManager::LoadScene("SceneBattle"));
    auto arena = SceneManager::GetActiveScene().GetRootGameObjects();
    ASSERT_EQ(arena.size(), 1u);
    EXPECT_FALSE(arena[0]->activeSelf());
    EXPECT_EQ(Spinner::awakeCount, 0);
}

TEST_P(SceneManagerTest, AnUnknownOrDamagedSceneIsAnErrorAndChangesNothing) {
    // Loaded before the capture starts, so the log counts below hold only what the failing loads
    // write, and there is an open scene that a failed load could wrongly replace.
    ASSERT_TRUE(SceneManager::LoadScene("Boot"));
    engine::LogCapture log;
    EXPECT_FALSE(SceneManager::LoadScene("NoSuchScene"));
    // An unknown name is refused at the call itself: the returned operation tests false, and
    // nothing has to be awaited to learn of it.
    EXPECT_FALSE(SceneManager::LoadSceneAsync("NoSuchScene"));
    // One error from each of the two calls.
    EXPECT_EQ(log.texts(engine::LogChannel::Error).size(), 2u);
    EXPECT_TRUE(AnyContains(log.texts(engine::LogChannel::Error), {"'NoSuchScene'"}));

    TempDir dir;
    pipeline::BundleWriter writer(dir / "bad", "scenes_bad", false);
    // Valid JSON of the wrong shape: the object's name is a number, not a string.
    writer.AddBytes("Bad.scene", R"({"objects": [{"name": 12}]})");
    std::string deep = R"({"name": "leaf"})";
    // Each round wraps the text in one more parent, so the leaf ends up under 100 nested objects,
    // deeper than the loader accepts.
    for (int i = 0; i < 100; ++i)
        deep = R"({"name": "n", "children": [)" + deep + "]}";
    writer.AddBytes("Deep.scene", R"({"objects": [)" + deep + "]}");
    writer.Commit();
    // The bundle itself opens without trouble; the damage shows only when one of its scenes is
    // loaded.
    ASSERT_TRUE(engine::ResourceBundle::LoadFromFile(dir / "bad"));
    for (const char* name : {"Bad", "Deep"}) {
        log.Clear();
        EXPECT_FALSE(SceneManager::LoadScene(name));
        EXPECT_TRUE(AnyContains(log.texts(engine::LogChannel::Error), {name, dir / "bad"}));
    }
    // Unlike the unknown name, a damaged scene does give an operation. No frame runs in the loop,
    // so polling isDone() alone must bring it to its end.
    auto op = SceneManager::LoadSceneAsync("Bad");
    while (!op.isDone()) {
    }
    // Checked after all the failures, the asynchronous one included: the old scene must still be
    // whole and active.
    EXPECT_EQ(RootNames(), (std::vector<std::string>{"Boot"}));
    EXPECT_EQ(SceneManager::GetActiveScene().name(), "Boot");
}

// The name is taken by value so that it lives in the coroutine frame across the wait. The vector
// is only pointed to and must outlive the task.
engine::Task LoadAsync(std::string name, std::vector<std::string>* rootsAtResume) {
    co_await SceneManager::LoadSceneAsync(name);
    *rootsAtResume = RootNames();
}

TEST_P(SceneManagerTest, AnAsyncLoadReplacesTheSceneWhenItIsPublished) {
    ASSERT_TRUE(SceneManager::LoadScene("Boot"));
    ASSERT_TRUE(engine::ResourceBundle::LoadFromFile(CoreBundle()));
    auto op = SceneManager::LoadSceneAsync("SceneLogo");
    // Waits on finished() and not on isDone(), because the test needs the moment when the work is
    // over but not yet published.
    ASSERT_TRUE(WaitUntilFinished(op));
    EXPECT_EQ(RootNames(), (std::vector<std::string>{"Boot"})) << "replaced before publishing";
    engine::Engine::Tick();
    EXPECT_EQ(RootNames(), (std::vector<std::string>{"Logo", "Broken"}));
    EXPECT_EQ(SceneManager::GetActiveScene()
                  .GetRootGameObjects()[0]
                  ->GetComponent<Spinner>()
                  ->speedAtAwake,
              2.5);

    // A task that awaits the load resumes with the new scene in place, however fast the
    // workers were.
    std::vector<std::string> rootsAtResume;
    // Started on the engine and not on a behaviour, so the task does not hang on an object that
    // the load destroys.
    engine::Engine::StartTask(LoadAsync("Boot", &rootsAtResume));
    EXPECT_TRUE(TickUntil([&] { return !rootsAtResume.empty(); }));
    EXPECT_EQ(rootsAtResume, (std::vector<std::string>{"Boot"}));
}

class SceneLoader : public engine::Behaviour {
  public:
    // Waits twice: the first wait is the one during which the scene is replaced, the second is
    // where the task has to be dropped. The flag can become true only if the task survives both.
    engine::Task Load(engine::AsyncOperation op, bool* nextFrameReached) {
        co_await op;
        co_await engine::NextFrame{};
        *nextFrameReached = true;
    }
};

// The load publishes inside the task's own wait and destroys the object the task runs on; the
// task must be abandoned at its next wait, never resumed on a dead object (asan checks).
TEST_P(SceneManagerTest, ATaskOnASceneObjectMayLoadTheSceneThatDestroysIt) {
    ASSERT_TRUE(SceneManager::LoadScene("Boot"));
    engine::Ref<engine::GameObject> boot = SceneManager::GetActiveScene().GetRootGameObjects()[0];
    // The loader sits on the very object that the load is going to destroy.
    auto* loader = boot->AddComponent<SceneLoader>();
    auto op = SceneManager::LoadSceneAsync("SceneLogo");
    // With the work already finished, the wait inside the task can publish at once, so the scene
    // is swapped within StartCoroutine and without a tick.
    ASSERT_TRUE(WaitUntilFinished(op));
    bool nextFrameReached = false;
    // From here on `loader` points to a destroyed component and must not be used; `boot` may still
    // be tested because it is a Ref.
    loader->StartCoroutine(loader->Load(op, &nextFrameReached));
    EXPECT_FALSE(boot);
    EXPECT_EQ(RootNames(), (std::vector<std::string>{"BuiltinLogo"}));
    // Several frames, to give a task that was wrongly kept the chance to resume.
    for (int i = 0; i < 3; ++i)
        engine::Engine::Tick();
    EXPECT_FALSE(nextFrameReached);
}

INSTANTIATE_TEST_SUITE_P(FolderAndApk, SceneManagerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Apk" : "Folder"; });

}  // namespace
