/*
 * Checks how coroutine tasks start, wait, fail and are abandoned under the engine's frame loop. A
 * task is started on a behaviour, runs at once up to its first wait, and is then resumed by
 * Engine::Tick on the calling thread. The tests note frame numbers or trace strings at each step
 * and compare them with the exact order expected. Worker operations are held back by a promise, so
 * that "still running", "finished" and "published" can be told apart without relying on timing.
 * The engine is reset around each test, which makes frames count from 0.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/AsyncOperation.h"
#include "engine/Behaviour.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/LogCapture.h"
#include "engine/Workers.h"
#include "testing/EngineTestPeer.h"

namespace engine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class TaskTest : public ::testing::Test {
  protected:
    void SetUp() override { EngineTestPeer::Reset(); }
    void TearDown() override { EngineTestPeer::Reset(); }
};

// Adds nothing to Behaviour; it exists only to own tasks.
struct Runner : Behaviour {};

// Each call makes a new object, so two runners never share one by accident. The name matters where
// a test reads it back from the log.
Runner* NewRunner(const char* name = "runner") {
    return GameObject::Create(name)->AddComponent<Runner>();
}

// Counts destructor runs, to see which frames were torn down.
struct Guard {
    explicit Guard(int& count) : count(&count) {}
    // A copy shares the counter, and each copy counts its own end. A guard passed by value to a
    // coroutine therefore counts once for the argument and once for the copy in the frame.
    Guard(const Guard& other) : count(other.count) {}
    ~Guard() { ++*count; }
    int* count;
};

// Notes the frame at the start, after each wait and at the end, giving steps + 1 entries: with 2
// steps started in frame 0 it writes 0, 1, 2. The vector is held by reference and must outlive the
// task.
Task Steps(std::vector<std::int64_t>& frames, int steps) {
    for (int i = 0; i < steps; ++i) {
        frames.push_back(Engine::frameCount());
        co_await NextFrame{};
    }
    frames.push_back(Engine::frameCount());
}

TEST_F(TaskTest, CreatingRunsNothingAndDestroyingAnUnstartedTaskFreesItsFrame) {
    int ran = 0, destroyed = 0;
    auto make = [&](Guard) -> Task {
        ++ran;
        co_return;
    };
    {
        Task task = make(Guard(destroyed));
        EXPECT_TRUE(task);
        EXPECT_EQ(ran, 0);
        destroyed = 0;  // the temporary argument; the frame keeps its own copy
    }
    EXPECT_EQ(ran, 0);
    // The body never ran, so this one count can come only from the parameter copy kept in the
    // unstarted frame.
    EXPECT_EQ(destroyed, 1);
}

TEST_F(TaskTest, StartRunsTheFirstStepAtOnceAndNextFrameResumesOncePerTick) {
    std::vector<std::int64_t> frames;
    TaskHandle handle = NewRunner()->StartCoroutine(Steps(frames, 2));
    // The first entry is there before any tick, so starting a task runs it up to its first wait.
    EXPECT_THAT(frames, ElementsAre(0));
    EXPECT_FALSE(handle.done());
    Engine::Tick();
    EXPECT_THAT(frames, ElementsAre(0, 1));
    Engine::Tick();
    EXPECT_THAT(frames, ElementsAre(0, 1, 2));
    EXPECT_TRUE(handle.done());
    EXPECT_FALSE(handle.failed());
    // One tick beyond the end, to show that an ended task is not resumed again.
    Engine::Tick();
    EXPECT_THAT(frames, ElementsAre(0, 1, 2));
}

TEST_F(TaskTest, TasksResumeInStartOrderAndOneStartedDuringAFrameWaitsForTheNext) {
    Runner* runner = NewRunner();
    std::vector<std::string> trace;
    // Coroutine lambdas here are kept in named locals because their captures live in the closure
    // object, not in the coroutine frame. A temporary closure would be gone by the first resume.
    auto worker = [&](std::string name) -> Task {
        for (int i = 0; i < 2; ++i) {
            trace.push_back(name + std::to_string(Engine::frameCount()));
            co_await NextFrame{};
        }
    };
    auto spawner = [&]() -> Task {
        co_await NextFrame{};
        trace.push_back("spawn" + std::to_string(Engine::frameCount()));
        runner->StartCoroutine(worker("c"));  // first step inside frame 1, next one in frame 2
    };
    // Frame 1 resumes a, the spawner and b in start order. The first step of c runs inside the
    // spawner's step, hence c1 between spawn1 and b1. In frame 2 a and b merely end, and c adds
    // c2.
    runner->StartCoroutine(worker("a"));
    runner->StartCoroutine(spawner());
    runner->StartCoroutine(worker("b"));
    Engine::Tick();
    Engine::Tick();
    Engine::Tick();
    EXPECT_THAT(trace, ElementsAre("a0", "b0", "a1", "spawn1", "c1", "b1", "c2"));
}

TEST_F(TaskTest, NestedTaskRunsToItsEndFirstAndItsExceptionReachesTheAwaiter) {
    std::vector<std::string> trace;
    auto inner = [&](bool fail) -> Task {
        trace.push_back("inner start " + std::to_string(Engine::frameCount()));
        co_await NextFrame{};
        if (fail)
            throw std::runtime_error("inner failed");
        trace.push_back("inner end " + std::to_string(Engine::frameCount()));
    };
    auto outer = [&]() -> Task {
        trace.push_back("outer start");
        // Awaiting a task starts it at once within the awaiter's own step, so "inner start 0" is
        // logged before any tick.
        co_await inner(false);
        trace.push_back("outer between " + std::to_string(Engine::frameCount()));
        try {
            // Begins in frame 1, the same frame in which the first inner task ended, and throws in
            // frame 2. The exception comes out of this wait.
            co_await inner(true);
        } catch (const std::runtime_error& e) {
            trace.push_back(std::string("caught ") + e.what());
        }
    };
    TaskHandle handle = NewRunner()->StartCoroutine(outer());
    EXPECT_THAT(trace, ElementsAre("outer start", "inner start 0"));
    Engine::Tick();
    Engine::Tick();
    EXPECT_THAT(trace, ElementsAre("outer start", "inner start 0", "inner end 1", "outer between 1",
                                   "inner start 1", "caught inner failed"));
    EXPECT_TRUE(handle.done());
    // An exception that the outer task catches does not mark it as failed.
    EXPECT_FALSE(handle.failed());
}

TEST_F(TaskTest, WaitingOnAHandleResumesAfterThatTaskEnded) {
    Runner* runner = NewRunner();
    std::vector<std::int64_t> frames;
    std::vector<std::int64_t> resumedAt;
    // Three waits from frame 0 on, so this task ends in frame 3.
    TaskHandle slow = runner->StartCoroutine(Steps(frames, 3));
    auto waiter = [&](TaskHandle h) -> Task {
        co_await h;
        resumedAt.push_back(Engine::frameCount());
        co_await h;  // already ended: no wait
        resumedAt.push_back(Engine::frameCount());
    };
    runner->StartCoroutine(waiter(slow));
    for (int i = 0; i < 5; ++i)
        Engine::Tick();
    // The slow task ends in frame 3; the waiter comes after it in start order.
    EXPECT_THAT(resumedAt, ElementsAre(3, 3));
}

TEST_F(TaskTest, AnEscapingExceptionIsLoggedWithItsStackAndEndsTheTaskAndItsWaitersResume) {
    LogCapture log;
    Runner* runner = NewRunner("thrower");
    // Covers both kinds of exception: the engine's own error type and a plain standard one.
    auto failing = [&](bool coreError) -> Task {
        co_await NextFrame{};
        if (coreError)
            throw core::Error("boom in a task");
        throw std::runtime_error("plain failure");
    };
    bool waiterResumed = false;
    TaskHandle failed = runner->StartCoroutine(failing(true));
    TaskHandle plain = runner->StartCoroutine(failing(false));
    auto waiter = [&]() -> Task {
        // Waiting on a handle only waits for the end. The failure is not thrown into the waiter,
        // unlike when a task itself is awaited.
        co_await failed;
        waiterResumed = true;
    };
    runner->StartCoroutine(waiter());
    Engine::Tick();
    EXPECT_TRUE(failed.done() && failed.failed());
    EXPECT_TRUE(plain.done() && plain.failed());
    EXPECT_TRUE(waiterResumed);
    auto errors = log.entries();
    // Exactly one entry for each failing task; the waiter adds none.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].channel, LogChannel::Error);
    // The log entry names the object that owns the failed task.
    EXPECT_EQ(errors[0].contextName, "thrower");
    EXPECT_THAT(errors[0].text, ::testing::StartsWith("boom in a task\n"));
    EXPECT_GT(errors[0].text.size(), std::string("boom in a task\n").size());  // the stack text
    EXPECT_THAT(errors[1].text, ::testing::StartsWith("plain failure\n"));
}

// A free function and not a lambda, because the test below looks for its name and parameter list
// in the logged stack. Renaming it or changing its signature means changing the expected text.
Task ThrowsPlain(int frames) {
    for (int i = 0; i < frames; ++i)
        co_await NextFrame{};
    throw std::out_of_range("index 7 past the end");
}

// Either lets the caught exception pass on unchanged or throws a different one in its place, so
// the test can tell which task's stack gets logged.
Task AwaitsThrower(bool rethrow) {
    try {
        co_await ThrowsPlain(1);
    } catch (const std::out_of_range&) {
        if (rethrow)
            throw;
        throw std::logic_error("replaced");
    }
}

TEST_F(TaskTest, AnExceptionWithoutItsOwnStackIsLoggedWithTheStackOfTheTaskItLeftFirst) {
    LogCapture log;
    Runner* runner = NewRunner();
    runner->StartCoroutine(AwaitsThrower(true));
    runner->StartCoroutine(AwaitsThrower(false));
    Engine::Tick();
    auto errors = log.texts(LogChannel::Error);
    ASSERT_EQ(errors.size(), 2u);
    // Rethrown as it is: the stack of the awaited task it came from.
    EXPECT_THAT(errors[0], ::testing::StartsWith("index 7 past the end\n"
                                                 "engine::(anonymous namespace)::ThrowsPlain(int)"
                                                 " (at " __FILE__ ":"));
    // A new exception: the stack of the task that threw it.
    EXPECT_THAT(errors[1], ::testing::StartsWith("replaced\n"
                                                 "engine::(anonymous namespace)::AwaitsThrower("
                                                 "bool) (at " __FILE__ ":"));
    // The throw happens after a resume, so the stack goes on below the task into the tick that
    // resumed it.
    EXPECT_THAT(errors[1], HasSubstr("engine::Engine::Tick()"));
}

TEST_F(TaskTest, DestroyingTheObjectAbandonsItsTasksAndRunsEveryDestructorInTheirFrames) {
    int destroyed = 0, resumed = 0;
    // Never ends by itself, so its guard can be destroyed only when the frame is torn down from
    // outside.
    auto inner = [&]() -> Task {
        Guard guard(destroyed);
        for (;;) {
            co_await NextFrame{};
            ++resumed;
        }
    };
    // Holds a guard of its own. A count of 2 thus needs both frames to go, the awaited one as well
    // as the awaiting one.
    auto outer = [&]() -> Task {
        Guard guard(destroyed);
        co_await inner();
    };
    Runner* runner = NewRunner();
    TaskHandle handle = runner->StartCoroutine(outer());
    Engine::Tick();
    EXPECT_EQ(resumed, 1);
    Object::Destroy(
        runner->gameObject().AddComponent<Runner>());  // a sibling: no effect on this task
    Engine::Tick();
    EXPECT_EQ(resumed, 2);
    Object::Destroy(&runner->gameObject());
    Engine::Tick();  // still resumes in the frame the destroy is asked in, then dies at its end
    EXPECT_EQ(resumed, 3);
    EXPECT_EQ(destroyed, 2);
    // An abandoned task also counts as done, so done() alone does not mean that it ran to its end.
    EXPECT_TRUE(handle.done());
    EXPECT_TRUE(handle.abandoned());
    Engine::Tick();
    EXPECT_EQ(resumed, 3);
}

TEST_F(TaskTest, ATaskThatDestroysItsOwnObjectFinishesItsStepThenItsFrameIsTornDown) {
    int destroyed = 0;
    bool stepFinished = false;
    Runner* runner = NewRunner();
    // Taken before the destroy, to observe afterwards that the object counts as dead although its
    // memory can still be read.
    Ref<Runner> ref = runner;
    auto selfDestroying = [&]() -> Task {
        Guard guard(destroyed);
        co_await NextFrame{};
        // Called from inside the running task. Its frame cannot be freed while it executes, so the
        // teardown has to wait until the step reaches the next wait.
        Object::DestroyImmediate(&runner->gameObject());
        stepFinished = !ref.alive() && runner->name() == "runner";  // memory still there
        co_await NextFrame{};
        ADD_FAILURE() << "resumed after its object died";
    };
    TaskHandle handle = runner->StartCoroutine(selfDestroying());
    Engine::Tick();
    EXPECT_TRUE(stepFinished);
    // The frame is gone by the end of the same tick.
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(handle.abandoned());
    Engine::Tick();
}

TEST_F(TaskTest, StopCoroutineAndStopAllCoroutinesAbandonOnlyThatBehavioursTasks) {
    Runner* a = NewRunner("a");
    Runner* b = NewRunner("b");
    std::vector<std::int64_t> fa1, fa2, fb;
    // Ten steps are more than the three ticks below, so a task that ends here was stopped and did
    // not run out.
    TaskHandle a1 = a->StartCoroutine(Steps(fa1, 10));
    TaskHandle a2 = a->StartCoroutine(Steps(fa2, 10));
    TaskHandle b1 = b->StartCoroutine(Steps(fb, 10));
    b->StopCoroutine(a1);  // not b's: no effect
    Engine::Tick();
    a->StopCoroutine(a1);
    Engine::Tick();
    a->StopAllCoroutines();
    Engine::Tick();
    // Stopped between ticks, a1 misses frame 2 and a2 misses frame 3, while b goes on through all
    // three.
    EXPECT_THAT(fa1, ElementsAre(0, 1));
    EXPECT_THAT(fa2, ElementsAre(0, 1, 2));
    EXPECT_THAT(fb, ElementsAre(0, 1, 2, 3));
    EXPECT_TRUE(a1.abandoned() && a2.abandoned());
    EXPECT_FALSE(b1.done());
}

TEST_F(TaskTest, StartCoroutineRefusesEmptyTasksAndObjectsOutsideTheActiveWorld) {
    Runner* runner = NewRunner();
    EXPECT_THROW(runner->StartCoroutine(Task{}), core::NullReferenceError);

    // A detached object belongs to no world, so no frame would ever resume its tasks.
    auto detached = GameObject::CreateDetached("template");
    auto* inert = detached->AddComponent<Runner>();
    std::vector<std::int64_t> frames;
    EXPECT_THROW(inert->StartCoroutine(Steps(frames, 1)), core::NullReferenceError);

    runner->gameObject().SetActive(false);
    EXPECT_THROW(runner->StartCoroutine(Steps(frames, 1)), core::NullReferenceError);
    // The refused tasks were created but did not run even their first step.
    EXPECT_TRUE(frames.empty());
}

TEST_F(TaskTest, AnOperationFinishedOnAWorkerResumesItsTaskOnTheMainThreadInTheNextTick) {
    // Keeps the work from finishing until the test opens the gate, so the ticks before that surely
    // meet an unfinished operation.
    std::promise<void> gate;
    // Shared because a plain future cannot be copied into the work's capture.
    std::shared_future<void> open = gate.get_future().share();
    std::thread::id workThread, resumeThread;
    auto op = AsyncOperationOf<int>::Run([&, open] {
        workThread = std::this_thread::get_id();
        open.wait();
        return 42;
    });
    int seen = 0;
    auto waiter = [&]() -> Task {
        co_await op;
        resumeThread = std::this_thread::get_id();
        seen = op.result();
    };
    NewRunner()->StartCoroutine(waiter());
    // Ticks while the work is held back must neither block nor resume the waiter.
    Engine::Tick();
    Engine::Tick();
    EXPECT_EQ(seen, 0);
    gate.set_value();
    // Becomes true without a tick: the worker sets it when the work is over, while the result
    // waits for a frame.
    while (!op.finished())
        std::this_thread::yield();
    EXPECT_EQ(seen, 0);  // finished, but only a frame publishes and resumes
    Engine::Tick();
    EXPECT_EQ(seen, 42);
    EXPECT_NE(workThread, std::this_thread::get_id());
    EXPECT_EQ(resumeThread, std::this_thread::get_id());
}

TEST_F(TaskTest, AwaitingAFinishedOperationDoesNotWait) {
    auto op = AsyncOperationOf<std::string>::Finished("ready");
    std::string seen;
    auto waiter = [&]() -> Task {
        co_await op;
        seen = op.result();
    };
    NewRunner()->StartCoroutine(waiter());
    // There is no tick in this test, so StartCoroutine alone must have carried the task to its
    // end.
    EXPECT_EQ(seen, "ready");
}

// Takes the operation by value, so the coroutine frame keeps its own copy after the caller's is
// gone.
Task Wait(AsyncOperation op) {
    co_await op;
}

TEST_F(TaskTest, AbandoningATaskThatWaitsOnAnOperationLeavesTheOperationSafe) {
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    int published = 0;
    Runner* runner = NewRunner();
    {
        auto op = AsyncOperationOf<std::vector<int>>::Run(
            [open] {
                open.wait();
                return std::vector<int>(1000, 7);
            },
            [&](std::vector<int>&, const std::string&) { ++published; });
        runner->StartCoroutine(Wait(op));
    }
    // Destroys the waiter while the gate is still closed, so the task is certainly dropped before
    // the work can finish.
    Object::DestroyImmediate(&runner->gameObject());
    gate.set_value();
    // Lets the worker finish first; otherwise the tick might run too early and have nothing to
    // publish.
    Workers::Drain();
    Engine::Tick();  // the work still completes and publishes, with no one waiting
    EXPECT_EQ(published, 1);
}

}  // namespace
}  // namespace engine
