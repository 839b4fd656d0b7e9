#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "engine/AsyncOperation.h"
#include "engine/Engine.h"
#include "engine/LogCapture.h"
#include "engine/Workers.h"
#include "testing/EngineTestPeer.h"
#include "testing/HeldWorkers.h"

namespace engine {
namespace {

class WorkersTest : public ::testing::Test {
  protected:
    void SetUp() override { EngineTestPeer::Reset(); }
    void TearDown() override { EngineTestPeer::Reset(); }
};

TEST_F(WorkersTest, ThePoolHasAtLeastTwoThreadsThatRunSideBySide) {
    EXPECT_GE(Workers::threadCount(), 2u);
    // Each item waits for the other: this only ends if two run at the same time.
    std::promise<void> a, b;
    // Atomic because two workers add to it. Each adds 1 if it is a pool thread, hence the 2
    // expected below.
    std::atomic<int> sawWorker{0};
    Workers::Submit([&] {
        sawWorker += Workers::IsWorkerThread();
        // Each item signals before it waits; the other way round both would wait for ever.
        a.set_value();
        b.get_future().wait();
    });
    Workers::Submit([&] {
        sawWorker += Workers::IsWorkerThread();
        b.set_value();
        a.get_future().wait();
    });
    // The items hold references to a, b and sawWorker, so they must have ended before this
    // function returns.
    Workers::Drain();
    EXPECT_EQ(sawWorker, 2);
    EXPECT_FALSE(Workers::IsWorkerThread());
}

// Submits one item per worker, each waiting until all run at once, and drains them: true when
// every one of them got a worker of its own while none had finished. A missed wake-up fails
// after the timeout (the items queued behind the waiting ones then give up at once), no hang.
bool EveryWorkerRanOneItemAtOnce() {
    const std::size_t count = Workers::threadCount();
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t running = 0;
    bool gaveUp = false;
    std::atomic<std::size_t> metAll{0};
    for (std::size_t i = 0; i < count; ++i)
        Workers::Submit([&] {
            std::unique_lock lock(mutex);
            ++running;
            changed.notify_all();
            if (changed.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return running == count || gaveUp; }) &&
                !gaveUp)
                ++metAll;
            else
                gaveUp = true;
            changed.notify_all();
        });
    Workers::Drain();
    return metAll == count;
}

TEST_F(WorkersTest, ItemsOneAfterAnotherStayOnTheWorkerThatWentIdleLast) {
    // Every thread started and idle first, so none joins the idle ones in the middle.
    ASSERT_TRUE(EveryWorkerRanOneItemAtOnce());
    // Each thread that runs work keeps an allocator arena and an unwinder cache for good: a
    // light load must not spread that over the whole pool.
    std::set<std::thread::id> threads;
    for (int i = 0; i < 20; ++i) {
        Workers::Submit([&] { threads.insert(std::this_thread::get_id()); });
        Workers::Drain();
    }
    EXPECT_EQ(threads.size(), 1u);
}

TEST_F(WorkersTest, ABurstOfItemsReachesAWorkerEachWhileNoneHasFinished) {
    // Twice: the pool's threads may still be starting the first time, never the second.
    EXPECT_TRUE(EveryWorkerRanOneItemAtOnce());
    EXPECT_TRUE(EveryWorkerRanOneItemAtOnce());
}

TEST_F(WorkersTest, WaitUntilWorkerFinishedLeavesWorkNoWorkerHasBegunToTheWorkers) {
    testing_support::HeldWorkers held;  // the work is surely not begun when the wait starts
    auto op = AsyncOperationOf<bool>::Run([] { return Workers::IsWorkerThread(); });
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        held.Release();
    });
    op.WaitUntilWorkerFinished();
    releaser.join();
    EXPECT_TRUE(op.finished());
    ASSERT_TRUE(op.isDone());
    EXPECT_TRUE(op.result()) << "the work ran on the waiting thread";
}

TEST_F(WorkersTest, DrainWaitsForEverySubmittedItemAndAThrowingItemIsLogged) {
    LogCapture log;
    std::atomic<int> done{0};
    // The items queue behind held workers, so Drain starts while none of them has run.
    testing_support::HeldWorkers held;
    for (int i = 0; i < 200; ++i)
        Workers::Submit([&] { ++done; });
    Workers::Submit([] { throw std::runtime_error("worker fault"); });
    EXPECT_EQ(done, 0);
    // Drain blocks this thread, so the workers have to be let go from another one.
    std::thread releaser([&] { held.Release(); });
    Workers::Drain();
    releaser.join();
    EXPECT_EQ(done, 200);
    // The exception ends its own item, not the worker or the Drain, and leaves one log line with a
    // "worker: " prefix.
    EXPECT_THAT(log.texts(LogChannel::Error), ::testing::ElementsAre("worker: worker fault"));
}

TEST_F(WorkersTest, ATightIsDonePollEndsWithoutATickWithThePublishedResult) {
    std::thread::id publishedOn;
    int callbacks = 0;
    testing_support::HeldWorkers held;  // the work surely runs after the first look
    auto op =
        AsyncOperationOf<std::string>::Run([] { return std::string("payload"); },
                                           [&](std::string& result, const std::string& error) {
                                               // Needs no lock, as the publish step runs on the
                                               // polling thread, which is checked below. It gets
                                               // the result by reference, so the suffix it appends
                                               // is what result() returns.
                                               publishedOn = std::this_thread::get_id();
                                               result += " (registered)";
                                           });
    op.OnCompleted([&] { ++callbacks; });
    EXPECT_FALSE(op.isDone());
    held.Release();
    while (!op.isDone()) {
    }
    EXPECT_EQ(op.result(), "payload (registered)");
    EXPECT_EQ(op.error(), "");
    EXPECT_EQ(publishedOn, std::this_thread::get_id());
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(Engine::frameCount(), 0);
    Engine::Tick();  // published once only
    EXPECT_EQ(op.result(), "payload (registered)");
    EXPECT_EQ(callbacks, 1);
    op.OnCompleted([&] { ++callbacks; });  // already published: runs at once
    EXPECT_EQ(callbacks, 2);
}

TEST_F(WorkersTest, FailuresOfTheWorkAndOfThePublishStepBecomeTheErrorText) {
    LogCapture log;
    auto failing =
        AsyncOperationOf<int>::Run([]() -> int { throw core::IoError("cannot read x.bundle"); });
    auto badPublish = AsyncOperationOf<int>::Run(
        [] { return 1; }, [](int&, const std::string&) { throw std::runtime_error("no room"); });
    Workers::Drain();
    Engine::Tick();
    ASSERT_TRUE(failing.isDone() && badPublish.isDone());
    EXPECT_EQ(failing.error(), "cannot read x.bundle");
    // Failed work leaves a value-initialised result, so 0 alone does not tell success from
    // failure; error() does.
    EXPECT_EQ(failing.result(), 0);
    EXPECT_EQ(badPublish.error(), "no room");
    // The publish fault is in both the log and error(); the failed work shows in its error()
    // alone.
    EXPECT_THAT(log.texts(LogChannel::Error),
                ::testing::ElementsAre("publishing an asynchronous operation: no room"));

    // An operation without work counts as done, so a loop that waits for it ends.
    AsyncOperation empty;
    EXPECT_TRUE(empty.isDone());
    EXPECT_EQ(empty.error(), "no operation");
}

TEST_F(WorkersTest, TickPublishesTheFinishedOperationsInStartOrderWithoutWaitingForEarlierOnes) {
    std::vector<int> order;
    std::promise<void> firstGate;
    // A shared_future can be copied into the work, which a plain future cannot.
    std::shared_future<void> gate = firstGate.get_future().share();
    auto first = AsyncOperationOf<int>::Run(
        [gate] {
            gate.wait();
            return 1;
        },
        [&](int& v, const std::string&) { order.push_back(v); });
    auto second = AsyncOperationOf<int>::Run(
        [] { return 2; }, [&](int& v, const std::string&) { order.push_back(v); });
    auto third = AsyncOperationOf<int>::Run(
        [] { return 3; }, [&](int& v, const std::string&) { order.push_back(v); });
    // Polls finished(), not isDone(), which would publish at once in polling order and take that
    // job from the tick. The loop can end because the pool has a second thread besides the one
    // blocked at the gate.
    while (!second.finished() || !third.finished())
        std::this_thread::yield();
    Engine::Tick();
    EXPECT_THAT(order,
                ::testing::ElementsAre(2, 3));  // the unfinished one does not hold the others back
    // Must come before Drain, which would otherwise wait for the gated work without end.
    firstGate.set_value();
    Workers::Drain();
    Engine::Tick();
    EXPECT_THAT(order, ::testing::ElementsAre(2, 3, 1));
}

}  // namespace
}  // namespace engine
