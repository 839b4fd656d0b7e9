/*
 * Drives the engine frame by frame and checks what ends a run, what a reset clears and which calls
 * are refused. Tasks are coroutines that run up to their first wait when started, then resume once
 * per frame, so the expected frame counts follow from the number of waits. Engine state is shared
 * across the process, which is why the fixture resets it around each test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/Clock.h"
#include "engine/Behaviour.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/LogCapture.h"
#include "engine/World.h"
#include "testing/EngineTestPeer.h"

namespace engine {
namespace {

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override { EngineTestPeer::Reset(); }
    void TearDown() override { EngineTestPeer::Reset(); }
};

TEST_F(EngineTest, RunUntilStopsOnThePredicateAFrameLimitOrAQuit) {
    int seen = 0;
    // The coroutine reads its captures through this closure, so the closure needs a name and must
    // outlive every resumption.
    auto counter = [&]() -> Task {
        for (;;) {
            ++seen;
            co_await NextFrame{};
        }
    };
    Engine::StartTask(counter());
    EXPECT_EQ(Engine::RunUntil([&] { return seen == 4; }), Engine::RunResult::PredicateMet);
    // Starting the task already made seen 1, so three frames bring it to 4.
    EXPECT_EQ(Engine::frameCount(), 3);
    EXPECT_EQ(Engine::RunUntil(nullptr, {.maxFrames = 5}), Engine::RunResult::FrameLimit);
    // The limit counts frames of this run, not the total: 3 + 5 = 8.
    EXPECT_EQ(Engine::frameCount(), 8);

    auto quitter = [&]() -> Task {
        co_await NextFrame{};
        co_await NextFrame{};
        Engine::Quit();
    };
    Engine::StartTask(quitter());
    EXPECT_EQ(Engine::RunUntil(nullptr, {.maxFrames = 100}), Engine::RunResult::QuitRequested);
    // The first wait ends in frame 9 and the second in frame 10, where Quit is called; that frame
    // still counts.
    EXPECT_EQ(Engine::frameCount(), 10);
    EXPECT_TRUE(Engine::quitRequested());
}

TEST_F(EngineTest, RunUntilStopsOnItsTimeLimitMeasuredOnTheCurrentClock) {
    core::TestClock clock;
    core::ScopedClock use(clock);
    auto ticker = [&]() -> Task {
        for (;;) {
            clock.Advance(std::chrono::milliseconds(100));
            co_await NextFrame{};
        }
    };
    Engine::StartTask(ticker());
    EXPECT_EQ(Engine::RunUntil(nullptr, {.maxSeconds = std::chrono::milliseconds(450)}),
              Engine::RunResult::TimeLimit);
    // The 100 ms added when the task started precede the run and don't count. Four frames give 400
    // ms, below the 450 limit, and the fifth reaches 500.
    EXPECT_EQ(Engine::frameCount(), 5);
}

TEST_F(EngineTest, ResetClearsEverythingIncludingSurvivorsAndTheQuitRequest) {
    int destroyed = 0;
    struct Survivor : Behaviour {
        // A local class cannot use the test's local variables, so the counter is reached through a
        // pointer.
        int* destroyed = nullptr;
        void OnDestroy() override { ++*destroyed; }
    };
    GameObject* boot = GameObject::Create("boot");
    boot->AddComponent<Survivor>()->destroyed = &destroyed;
    Object::DontDestroyOnLoad(boot);
    Engine::Tick();
    Engine::Quit();
    EngineTestPeer::Reset();
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(World::rootObjects().empty());
    EXPECT_FALSE(Engine::quitRequested());
    EXPECT_EQ(Engine::frameCount(), 0);
}

TEST_F(EngineTest, TickAndResetRefuseToRunFromInsideAFrame) {
    LogCapture log;
    auto nested = []() -> Task {
        // Without this wait the body would run inside StartTask, before any frame is in progress.
        // The wait moves the inner Tick into the outer one, whose refusal then fails the task and
        // logs one error.
        co_await NextFrame{};
        Engine::Tick();
    };
    TaskHandle handle = Engine::StartTask(nested());
    Engine::Tick();
    EXPECT_TRUE(handle.failed());
    ASSERT_EQ(log.texts(LogChannel::Error).size(), 1u);
    EXPECT_THAT(log.texts(LogChannel::Error)[0],
                ::testing::HasSubstr("Engine::Tick cannot be called"));
}

TEST_F(EngineTest, FramesAndTasksRefuseAnyThreadButTheMainOne) {
    struct Host : Behaviour {};
    Host* host = GameObject::Create("host")->AddComponent<Host>();
    Engine::Tick();
    bool tickRefused = false, startRefused = false, coroutineRefused = false;
    std::thread([&] {
        // Each call has its own try, so one refusal doesn't skip the next; an exception leaving
        // the thread function would terminate the process.
        try {
            Engine::Tick();
        } catch (const core::Error& e) {
            tickRefused = std::string(e.what()).find("main thread") != std::string::npos;
        }
        try {
            Engine::StartTask([]() -> Task { co_return; }());
        } catch (const core::Error&) {
            startRefused = true;
        }
        try {
            host->StartCoroutine([]() -> Task { co_return; }());
        } catch (const core::Error&) {
            coroutineRefused = true;
        }
    }).join();
    EXPECT_TRUE(tickRefused);
    EXPECT_TRUE(startRefused);
    EXPECT_TRUE(coroutineRefused);
    // Only the main thread's Tick counted; the refused one left the number unchanged.
    EXPECT_EQ(Engine::frameCount(), 1);
}

TEST_F(EngineTest, AnEngineTaskBelongsToNoObjectAndSurvivesSceneUnloads) {
    int steps = 0;
    auto loop = [&]() -> Task {
        for (;;) {
            co_await NextFrame{};
            ++steps;
        }
    };
    TaskHandle handle = Engine::StartTask(loop());
    World::UnloadSceneObjects();
    Engine::Tick();
    EXPECT_EQ(steps, 1);
    EXPECT_THROW(Engine::StartTask(Task{}), core::NullReferenceError);
    EngineTestPeer::Reset();
    // The handle outlives its task and reports that the reset dropped it unfinished.
    EXPECT_TRUE(handle.abandoned());
}

}  // namespace
}  // namespace engine
