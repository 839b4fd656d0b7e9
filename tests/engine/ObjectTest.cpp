/*
 * Pins down the life of objects and components: when Awake, Start, coroutine steps and OnDestroy
 * run, and when handles report an object dead. Behaviours append lines stamped with the frame
 * number to a shared trace, and the tests compare the whole sequence, so order counts as much as
 * presence. Awake happens inside AddComponent, Start in a later tick, and Destroy takes effect at
 * the end of a tick, while DestroyImmediate and a scene unload act at once. The trace is a global
 * pointer that one fixture aims at its own vector.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/Behaviour.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/LogCapture.h"
#include "engine/World.h"
#include "testing/EngineTestPeer.h"

namespace engine {
namespace {

using ::testing::ElementsAre;

class ObjectTest : public ::testing::Test {
  protected:
    void SetUp() override { EngineTestPeer::Reset(); }
    void TearDown() override { EngineTestPeer::Reset(); }
};

// Behaviours are created without a reference to the test, so they write through this pointer. It
// is null outside ObjectLifeTest, and a Recorder must not run there.
std::vector<std::string>* trace = nullptr;

// Records its life into `trace`: Awake, Start, each task step, OnDestroy.
struct Recorder : Behaviour {
    std::string tag = "r";
    void Awake() override { trace->push_back(tag + ".Awake"); }
    void Start() override {
        // The frame number is 0 before the first tick and 1 during it, so the stamp tells which
        // tick ran the call.
        trace->push_back(tag + ".Start@" + std::to_string(Engine::frameCount()));
        StartCoroutine(Loop());
    }
    void OnDestroy() override { trace->push_back(tag + ".OnDestroy"); }
    Task Loop() {
        for (;;) {
            co_await NextFrame{};
            trace->push_back(tag + ".step@" + std::to_string(Engine::frameCount()));
        }
    }
};

struct Marker : Component {};
struct SpecialMarker : Marker {};

class ObjectLifeTest : public ObjectTest {
  protected:
    void SetUp() override {
        ObjectTest::SetUp();
        trace = &lines;
    }
    void TearDown() override {
        // The reset comes first: should it destroy a Recorder that is still alive, OnDestroy
        // writes through trace, which must still point at lines.
        ObjectTest::TearDown();
        trace = nullptr;
    }
    std::vector<std::string> lines;
};

TEST_F(ObjectLifeTest, AwakeRunsInsideAddComponentAndStartOnceBeforeTheFirstFrame) {
    GameObject* go = GameObject::Create("boot");
    Recorder* r = go->AddComponent<Recorder>();
    EXPECT_THAT(lines, ElementsAre("r.Awake"));
    EXPECT_EQ(r->name(), "boot");
    EXPECT_EQ(&r->gameObject(), go);
    Engine::Tick();
    Engine::Tick();
    // Tick 1 runs Start and takes the task to its wait; tick 2 resumes it, hence the first step at
    // 2.
    EXPECT_THAT(lines, ElementsAre("r.Awake", "r.Start@1", "r.step@2"));
}

TEST_F(ObjectLifeTest, StartsRunInAwakeOrderBeforeAnyTaskOfThatFrameAndOnlyOnce) {
    struct Early : Behaviour {
        std::string tag;
        void Awake() override {
            trace->push_back(tag + ".Awake");
            // Started from Awake, the task logs before its first wait, so its first line carries
            // frame 0, inside AddComponent.
            StartCoroutine(Steps());
        }
        void Start() override {
            trace->push_back(tag + ".Start@" + std::to_string(Engine::frameCount()));
        }
        Task Steps() {
            for (;;) {
                trace->push_back(tag + ".step@" + std::to_string(Engine::frameCount()));
                co_await NextFrame{};
            }
        }
    };
    struct Tagged : Recorder {
        // The tag has to be set in the constructor, because Awake already logs it before
        // AddComponent returns.
        explicit Tagged(std::string name) { tag = std::move(name); }
    };
    GameObject* a = GameObject::Create("a");
    auto early = std::make_unique<Early>();
    early->tag = "e";
    a->AddComponent(std::move(early));
    a->AddComponent(std::make_unique<Tagged>("a2"));
    GameObject::Create("b")->AddComponent(std::make_unique<Tagged>("b1"));
    Engine::Tick();
    Engine::Tick();
    // In frame 1 the three Starts come before e's resumed step. The tasks of a2 and b1 are only
    // launched by those Starts, so they first log in frame 2.
    EXPECT_THAT(lines, ElementsAre("e.Awake", "e.step@0", "a2.Awake", "b1.Awake",  // before Tick
                                   "e.Start@1", "a2.Start@1", "b1.Start@1", "e.step@1", "e.step@2",
                                   "a2.step@2", "b1.step@2"));
}

TEST_F(ObjectLifeTest, AComponentAddedDuringAFrameStartsInTheNextOne) {
    struct Adder : Behaviour {
        void Start() override {
            // Awake nests inside this call, so its line precedes the one pushed below. The new
            // Start does not join the pass already running and waits for frame 2.
            auto* added = gameObject().AddComponent<Recorder>();
            trace->push_back("added during frame " + std::to_string(Engine::frameCount()) +
                             ", tag " + added->tag);
        }
    };
    GameObject::Create("host")->AddComponent<Adder>();
    Engine::Tick();
    Engine::Tick();
    EXPECT_THAT(lines, ElementsAre("r.Awake", "added during frame 1, tag r", "r.Start@2"));
}

TEST_F(ObjectLifeTest, DestroyTakesEffectAtTheEndOfTheFrameAndHandlesThenReportDead) {
    GameObject* go = GameObject::Create("doomed");
    Recorder* r = go->AddComponent<Recorder>();
    Ref<GameObject> goRef = go;
    Ref<Recorder> rRef = r;
    Engine::Tick();
    Object::Destroy(go);
    Object::Destroy(go);  // twice: once
    Object::Destroy(nullptr);
    // Destroy has only queued the object, so both handles still read as alive until the tick ends.
    EXPECT_TRUE(goRef && rRef);
    Engine::Tick();  // its task still gets this frame
    EXPECT_FALSE(goRef);
    EXPECT_FALSE(rRef);
    EXPECT_EQ(rRef.get(), nullptr);
    // Access through a dead handle throws instead of reaching the old memory; get() returns null
    // for the same handle.
    EXPECT_THROW((void)rRef->tag, core::NullReferenceError);
    EXPECT_THAT(lines, ElementsAre("r.Awake", "r.Start@1", "r.step@2", "r.OnDestroy"));
    EXPECT_TRUE(World::rootObjects().empty());
    EXPECT_EQ(World::liveObjectCount(), 0u);
}

TEST_F(ObjectLifeTest, DestroyingAComponentLeavesItsObject) {
    GameObject* go = GameObject::Create("keeper");
    Recorder* r = go->AddComponent<Recorder>();
    Marker* m = go->AddComponent<Marker>();
    // Takes effect without a tick: the component leaves the list at once and its OnDestroy has
    // already run.
    Object::DestroyImmediate(r);
    EXPECT_THAT(go->components(), ElementsAre(m));
    EXPECT_EQ(go->GetComponent<Recorder>(), nullptr);
    EXPECT_TRUE(go->IsAlive());
    EXPECT_THAT(lines, ElementsAre("r.Awake", "r.OnDestroy"));
}

TEST_F(ObjectLifeTest, DestroyImmediateInsideAwakeKeepsTheMemoryUntilTheFrameEnds) {
    struct SelfDestroying : Behaviour {
        // The object dies while AddComponent is still running on it, so its memory has to outlast
        // the call.
        void Awake() override { Object::DestroyImmediate(&gameObject()); }
    };
    GameObject* go = GameObject::Create("brief");
    SelfDestroying* s = go->AddComponent<SelfDestroying>();
    EXPECT_FALSE(s->IsAlive());  // dead, but the pointer AddComponent returned is readable
    EXPECT_EQ(s->name(), "brief");
    Engine::Tick();
    EXPECT_EQ(World::liveObjectCount(), 0u);
}

TEST_F(ObjectTest, FindObjectOfTypeReturnsTheFirstLiveObjectInCreationOrder) {
    EXPECT_EQ(Object::FindObjectOfType<Marker>(), nullptr);
    GameObject* survivor = GameObject::Create("survivor");
    Object::DontDestroyOnLoad(survivor);
    GameObject* scene = GameObject::Create("scene");
    Marker* inScene = scene->AddComponent<Marker>();
    // Its object is older than scene, yet the Marker search returns inScene first: the order is
    // that of the components themselves, not of their objects.
    auto* special = survivor->AddComponent<SpecialMarker>();  // later than inScene
    EXPECT_EQ(Object::FindObjectOfType<Marker>(), inScene);
    EXPECT_EQ(Object::FindObjectOfType<SpecialMarker>(), special);
    EXPECT_EQ(Object::FindObjectOfType<GameObject>(), survivor);

    // The unload kills scene and its Marker without a tick, leaving the one on the marked object.
    World::UnloadSceneObjects();
    EXPECT_EQ(Object::FindObjectOfType<Marker>(), special);  // derived, and survived

    auto detached = GameObject::CreateDetached("template");
    detached->AddComponent<SpecialMarker>();
    Object::DestroyImmediate(special);
    EXPECT_EQ(Object::FindObjectOfType<Marker>(), nullptr);  // templates are not in the world
}

TEST_F(ObjectLifeTest, DontDestroyOnLoadKeepsTheWholeTreeOfTheMarkedRootAcrossASceneUnload) {
    GameObject* boot = GameObject::Create("boot");
    GameObject* child = GameObject::Create("child");
    child->SetParent(boot);
    Recorder* onChild = child->AddComponent<Recorder>();
    // If only the child were marked, boot would go with the unload and take the child along.
    Object::DontDestroyOnLoad(onChild);  // through a component of a child: marks the root
    GameObject* level = GameObject::Create("level");
    Ref<GameObject> levelRef = level;
    EXPECT_TRUE(boot->dontDestroyOnLoad());
    EXPECT_TRUE(child->dontDestroyOnLoad());
    EXPECT_FALSE(level->dontDestroyOnLoad());

    World::UnloadSceneObjects();
    // No tick has run since the unload, so it does not wait for the end of a frame as Destroy
    // does.
    EXPECT_FALSE(levelRef);
    EXPECT_THAT(World::rootObjects(), ElementsAre(boot));
    EXPECT_TRUE(onChild->IsAlive());
    Engine::Tick();
    Engine::Tick();
    EXPECT_THAT(lines, ElementsAre("r.Awake", "r.Start@1", "r.step@2"));
}

TEST_F(ObjectTest, InstanceIdsIncreaseInCreationOrderAndNamesCanChange) {
    GameObject* a = GameObject::Create("a");
    GameObject* b = GameObject::Create("b");
    EXPECT_LT(a->instanceId(), b->instanceId());
    b->setName("renamed");
    EXPECT_EQ(b->name(), "renamed");
}

TEST_F(ObjectTest, ExceptionsFromAwakeAndStartAreLoggedAndTheComponentStays) {
    struct Faulty : Behaviour {
        void Awake() override { throw core::Error("awake fault"); }
        void Start() override { throw std::runtime_error("start fault"); }
    };
    // Capturing must begin before AddComponent, because the Awake fault is raised and logged
    // inside it.
    LogCapture log;
    GameObject* go = GameObject::Create("faulty");
    Faulty* f = go->AddComponent<Faulty>();
    Engine::Tick();
    EXPECT_EQ(go->GetComponent<Faulty>(), f);
    auto errors = log.texts(LogChannel::Error);
    ASSERT_EQ(errors.size(), 2u);
    // Only the start is compared, since more text follows the message of a core::Error after the
    // line break. The std::runtime_error below is logged as its message alone. Getting two entries
    // also shows that a failed Awake does not cancel Start.
    EXPECT_THAT(errors[0], ::testing::StartsWith("Awake: awake fault\n"));
    EXPECT_EQ(errors[1], "Start: start fault");
}

}  // namespace
}  // namespace engine
