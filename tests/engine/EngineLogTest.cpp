/*
 * Exercises engine logging through two kinds of receiver: a capture that stores entries, and
 * callbacks that live as long as their subscription. Each test sets up its receivers before
 * logging, then compares what arrived. Covered are the data in an entry, listeners that log or
 * unsubscribe while being called, and lines sent from several threads at once.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "engine/EngineLog.h"
#include "engine/GameObject.h"
#include "engine/LogCapture.h"
#include "testing/EngineTestPeer.h"

namespace engine {
namespace {

using ::testing::ElementsAre;

TEST(EngineLogTest, ChannelsTextsAndContextsReachTheCapture) {
    EngineTestPeer::Reset();
    GameObject* boot = GameObject::Create("boot");
    LogCapture log;
    EngineLog::Info("starting");
    EngineLog::Warning("slow", boot);
    EngineLog::Error("broken");
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].channel, LogChannel::Info);
    EXPECT_EQ(entries[1].channel, LogChannel::Warning);
    EXPECT_EQ(entries[1].contextName, "boot");
    EXPECT_EQ(entries[1].contextId, boot->instanceId());
    EXPECT_EQ(entries[2].channel, LogChannel::Error);
    // No object was passed with "broken", so its context id is 0.
    EXPECT_EQ(entries[2].contextId, 0);
    EXPECT_THAT(log.texts(), ElementsAre("starting", "slow", "broken"));
    EXPECT_THAT(log.texts(LogChannel::Warning), ElementsAre("slow"));
    EXPECT_EQ(ToString(LogChannel::Warning), "Warning");
    log.Clear();
    EXPECT_TRUE(log.entries().empty());
    EngineTestPeer::Reset();
}

TEST(EngineLogTest, ASubscriptionEndsItsListenerAndListenersMayLogAndUnsubscribe) {
    std::vector<std::string> seen;
    EngineLog::Subscription echo;
    EngineLog::Subscription once = EngineLog::AddListener([&](const LogEntry& e) {
        seen.push_back("once:" + e.text);
        // The lambda holds this subscription by reference, and it is assigned only once
        // AddListener returns, so the first line must be logged after that.
        once.Reset();  // removes itself while it runs
    });
    echo = EngineLog::AddListener([&](const LogEntry& e) {
        seen.push_back("echo:" + e.text);
        if (e.text == "ping")
            EngineLog::Info("pong");  // re-entrant
    });
    EngineLog::Info("ping");
    EngineLog::Info("after");
    echo.Reset();
    EngineLog::Info("unheard");
    // "once" drops out during ping, so it never sees pong. "echo" records ping before logging
    // pong, which fixes their order, and pong triggers no further line.
    EXPECT_THAT(seen, ElementsAre("once:ping", "echo:ping", "echo:pong", "echo:after"));
}

TEST(EngineLogTest, LinesFromManyThreadsArriveWhole) {
    LogCapture log;
    constexpr int kThreads = 8, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // One repeated letter per thread, 'a' to 'h', makes any mixing of two lines visible.
            const std::string line(200, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i)
                EngineLog::Warning(line);
        });
    for (auto& thread : threads)
        thread.join();
    auto texts = log.texts();
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kLines));
    std::vector<int> perThread(kThreads);
    for (const auto& text : texts) {
        ASSERT_EQ(text.size(), 200u);
        ASSERT_EQ(text.find_first_not_of(text[0]), std::string::npos) << "a torn line";
        // The letter gives the thread's index, so 'c' counts towards slot 2.
        ++perThread[text[0] - 'a'];
    }
    for (int count : perThread)
        EXPECT_EQ(count, kLines);
}

}  // namespace
}  // namespace engine
