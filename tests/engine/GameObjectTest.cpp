/*
 * Exercises the object tree through its public calls: adding components, parenting, activation,
 * detached templates and instantiation. Tests build objects in the world or as detached trees,
 * then move time with Engine::Tick, which runs pending Start calls, resumes coroutines and carries
 * out deferred destruction. A counting behaviour turns those moments into plain integers to
 * compare. The engine's state is global, so it is reset around each test, and the exact root lists
 * and object counts depend on that.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Behaviour.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/LogCapture.h"
#include "engine/TypeRegistry.h"
#include "engine/World.h"
#include "testing/EngineTestPeer.h"

namespace engine {
namespace {

using ::testing::ElementsAre;

class GameObjectTest : public ::testing::Test {
  protected:
    // World and frame count are reached through static calls, so objects left by an earlier test
    // would otherwise show up in the root lists and live counts.
    void SetUp() override { EngineTestPeer::Reset(); }
    void TearDown() override { EngineTestPeer::Reset(); }
};

// Counts its Awake and Start calls and its task frames.
struct Counter : Behaviour {
    int awakes = 0, starts = 0, steps = 0;
    std::string label;
    void Awake() override { ++awakes; }
    void Start() override {
        ++starts;
        // The coroutine runs at once as far as its first wait, so the tick that calls Start adds
        // nothing to steps.
        StartCoroutine(Count());
    }
    Task Count() {
        for (;;) {
            // Waiting before counting makes steps the number of resumes: 0 after the tick that ran
            // Start, 1 after the next.
            co_await NextFrame{};
            ++steps;
        }
    }
    std::unique_ptr<Component> Clone() const override {
        auto copy = std::make_unique<Counter>();
        // Just the label is carried over. The counters start at zero, so awakes == 1 on a copy
        // proves that its own Awake ran.
        copy->label = label;
        return copy;
    }
};

// Has no Clone override, which is why Instantiate drops it with a warning.
struct Plain : Component {};

TEST_F(GameObjectTest, AddComponentTakesRegistryMadeComponentsAndRefusesBadOnes) {
    TypeRegistry::Instance().Register(
        {"Test.Counter", [] { return std::make_unique<Counter>(); }, {}});
    GameObject* go = GameObject::Create("host");
    Component* made = go->AddComponent(TypeRegistry::Instance().Find("Test.Counter")->create());
    auto* counter = go->GetComponent<Counter>();
    ASSERT_EQ(made, counter);
    EXPECT_EQ(counter->awakes, 1);
    EXPECT_EQ(go->GetComponent<Plain>(), nullptr);

    EXPECT_THROW(go->AddComponent(nullptr), core::NullReferenceError);
    TypeRegistry::Instance().Unregister("Test.Counter");
}

TEST_F(GameObjectTest, ChildrenDieWithTheirParentAndCannotFormACycle) {
    GameObject* root = GameObject::Create("root");
    GameObject* child = GameObject::Create("child");
    GameObject* grandchild = GameObject::Create("grandchild");
    child->SetParent(root);
    grandchild->SetParent(child);
    EXPECT_THAT(root->children(), ElementsAre(child));
    EXPECT_EQ(grandchild->parent(), child);
    EXPECT_THAT(World::rootObjects(), ElementsAre(root));
    // root is already above grandchild through child, so this would close a loop.
    EXPECT_THROW(root->SetParent(grandchild), core::Error);
    EXPECT_THROW(root->SetParent(root), core::Error);

    // A null parent turns the object into a root, listed after the existing one; the next
    // SetParent takes it off that list again.
    grandchild->SetParent(nullptr);
    EXPECT_THAT(World::rootObjects(), ElementsAre(root, grandchild));
    grandchild->SetParent(child);

    Ref<GameObject> g = grandchild;
    Ref<Counter> c = grandchild->AddComponent<Counter>();
    // Only root is named, yet after the tick the handles to the grandchild and to its component
    // are both dead.
    Object::Destroy(root);
    Engine::Tick();
    EXPECT_FALSE(g);
    EXPECT_FALSE(c);
    EXPECT_EQ(World::liveObjectCount(), 0u);
}

TEST_F(GameObjectTest, AnInactiveObjectDefersAwakeAndStartAndDeactivationStopsTasks) {
    GameObject* parent = GameObject::Create("parent");
    GameObject* child = GameObject::Create("child");
    child->SetParent(parent);
    parent->SetActive(false);
    EXPECT_FALSE(child->activeInHierarchy());
    EXPECT_TRUE(child->activeSelf());
    // The child's own flag is true, but its inactive parent holds back Awake as well as Start.
    Counter* counter = child->AddComponent<Counter>();
    Engine::Tick();
    EXPECT_EQ(counter->awakes, 0);
    EXPECT_EQ(counter->starts, 0);

    // Awake runs inside this call, before any tick; Start still waits for the next one.
    parent->SetActive(true);
    EXPECT_EQ(counter->awakes, 1);
    Engine::Tick();  // Start, task's first step
    Engine::Tick();  // first resume
    EXPECT_EQ(counter->starts, 1);
    EXPECT_EQ(counter->steps, 1);

    // Deactivation drops the coroutine, and since Start is not run a second time nothing launches
    // it again: steps stays 1.
    child->SetActive(false);
    Engine::Tick();
    child->SetActive(true);
    Engine::Tick();
    EXPECT_EQ(counter->steps, 1);  // its task was abandoned
    EXPECT_EQ(counter->awakes, 1);
    EXPECT_EQ(counter->starts, 1);
}

TEST_F(GameObjectTest, ADetachedTemplateIsInertAndInstantiateMakesLiveCopies) {
    auto prefab = GameObject::CreateDetached("Panel");
    auto* original = prefab->AddComponent<Counter>();
    original->label = "from template";
    GameObject* icon = prefab->AddChild(GameObject::CreateDetached("Icon"));
    icon->AddComponent<Counter>();
    icon->AddComponent<Plain>();  // cannot be cloned
    EXPECT_FALSE(prefab->inWorld());
    EXPECT_EQ(original->awakes, 0);
    EXPECT_TRUE(World::rootObjects().empty());

    LogCapture log;
    GameObject* copy = GameObject::Instantiate(*prefab);
    ASSERT_TRUE(copy->inWorld());
    EXPECT_EQ(copy->name(), "Panel");
    auto* copied = copy->GetComponent<Counter>();
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, original);
    EXPECT_EQ(copied->label, "from template");
    EXPECT_EQ(copied->awakes, 1);
    ASSERT_EQ(copy->children().size(), 1u);
    EXPECT_EQ(copy->children()[0]->name(), "Icon");
    EXPECT_EQ(copy->children()[0]->GetComponent<Plain>(), nullptr);
    EXPECT_EQ(log.texts(LogChannel::Warning).size(), 1u);

    Engine::Tick();
    Engine::Tick();
    EXPECT_EQ(copied->steps, 1);
    EXPECT_EQ(original->starts, 0);
    // The template holds a Counter too, but the search looks at world objects, so the copy is
    // found.
    EXPECT_EQ(Object::FindObjectOfType<Counter>(), copied);
}

TEST_F(GameObjectTest, InstantiateUsesTheCloneSourceWhenSet) {
    auto prefab = GameObject::CreateDetached("Built");
    int built = 0;
    // With a source set, the copy is what the source returns. Plain cannot be cloned, so finding
    // it on the copy shows the source was used.
    prefab->SetCloneSource([&] {
        ++built;
        auto fresh = GameObject::CreateDetached("Built");
        fresh->AddComponent<Plain>();
        return fresh;
    });
    GameObject* a = GameObject::Instantiate(*prefab);
    GameObject* b = GameObject::Instantiate(*prefab);
    EXPECT_EQ(built, 2);
    EXPECT_NE(a, b);
    EXPECT_NE(a->GetComponent<Plain>(), nullptr);
    EXPECT_THAT(World::rootObjects(), ElementsAre(a, b));

    prefab->SetCloneSource([] { return std::unique_ptr<GameObject>(); });
    EXPECT_THROW(GameObject::Instantiate(*prefab), core::Error);
}

TEST_F(GameObjectTest, DetachedObjectsKeepTheirOwnershipRules) {
    auto root = GameObject::CreateDetached("root");
    GameObject* child = root->AddChild(GameObject::CreateDetached("child"));
    EXPECT_THROW(root->SetParent(child), core::Error);
    // A detached child belongs to its parent's tree, so it can neither become a world root nor
    // move under a world object.
    EXPECT_THROW(child->SetParent(nullptr), core::Error);
    EXPECT_THROW(child->SetParent(GameObject::Create("world")), core::Error);
    EXPECT_THROW(root->AddChild(nullptr), core::NullReferenceError);
    Ref<GameObject> childRef = child;
    // The unique_ptr still owns the storage, so root can be read after the tick, when its child
    // list is empty.
    Object::Destroy(root.get());
    Engine::Tick();
    EXPECT_FALSE(childRef);  // dead; the memory is still its owner's
    EXPECT_EQ(root->children().size(), 0u);
}

}  // namespace
}  // namespace engine
