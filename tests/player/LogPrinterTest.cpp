// The printer as a listener of the engine log: level filter, form, whole lines.
#include "LogPrinter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "engine/EngineLog.h"
#include "testing/EngineTestPeer.h"

namespace {

using engine::LogChannel;

// Logs through the engine's log while a printer is alive and returns what reached standard output.
// The capture starts before the printer is built and ends after it is destroyed; the error logged
// in between would turn up in the result if the printer were still listening, so the exact
// comparisons and counts below check that as well. A callback that starts threads has to join them
// before it returns, while the printer still exists. The JSON tests then read the result back line
// by line.
std::string Printed(player::LogStyle style, LogChannel minLevel, const std::function<void()>& log) {
    testing::internal::CaptureStdout();
    {
        player::LogPrinter printer(style, minLevel, false);
        log();
    }
    engine::EngineLog::Error("after the printer is gone");
    return testing::internal::GetCapturedStdout();
}

TEST(LogPrinter, MinLevelDropsTheLinesBelowIt) {
    auto all = [] {
        engine::EngineLog::Info("i");
        engine::EngineLog::Warning("w");
        engine::EngineLog::Error("e");
    };
    EXPECT_EQ(Printed(player::LogStyle::Plain, LogChannel::Info, all), "I i\nW w\nE e\n");
    EXPECT_EQ(Printed(player::LogStyle::Plain, LogChannel::Warning, all), "W w\nE e\n");
    EXPECT_EQ(Printed(player::LogStyle::Plain, LogChannel::Error, all), "E e\n");
}

TEST(LogPrinter, JsonLinesFromManyThreadsParseOneByOneWithTheirThread) {
    const std::string out = Printed(player::LogStyle::Json, LogChannel::Info, [] {
        std::vector<std::thread> threads;
        // Four threads with 50 entries each and the one logged after the joins make the 201 lines
        // counted below.
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([] {
                for (int i = 0; i < 50; ++i)
                    engine::EngineLog::Info("[Worker] line\nwith two parts");
            });
        for (auto& thread : threads)
            thread.join();
        engine::EngineLog::Info("[Main] last");
    });
    std::istringstream lines(out);
    std::string line;
    int count = 0;
    std::string lastThread;
    while (std::getline(lines, line)) {
        // The worker entries contain a line feed. Were it printed raw, or were two threads' lines
        // mixed, getline would hand over a broken piece and parse would throw.
        const auto json = nlohmann::json::parse(line);
        EXPECT_EQ(json["level"], "I");
        lastThread = json["thread"];
        ++count;
    }
    EXPECT_EQ(count, 201);
    // The last entry is logged after the joins, so it is also the last line printed. This test
    // names no thread, hence the general form of the name.
    EXPECT_THAT(lastThread, testing::StartsWith("thread "));
}

TEST(LogPrinter, ALineCarriesTheTimeItWasLoggedNotTheTimeItWasPrinted) {
    setenv("TZ", "UTC", 1);
    tzset();
    // A listener ahead of the printer holds every line back a while, as a slow one would.
    auto slow = engine::EngineLog::AddListener([](const engine::LogEntry&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    const auto logged = std::chrono::system_clock::now();
    const std::string out = Printed(player::LogStyle::Json, LogChannel::Info,
                                    [] { engine::EngineLog::Info("[GameStartup] held back"); });
    slow.Reset();
    const std::string time = nlohmann::json::parse(out.substr(0, out.find('\n')))["time"];
    // "YYYY-MM-DDTHH:MM:SS.ffffff+00:00": the seconds of the day, against the moment logged.
    const double printedSeconds = std::stoi(time.substr(11, 2)) * 3600.0 +
                                  std::stoi(time.substr(14, 2)) * 60.0 +
                                  std::stod(time.substr(17, 9));
    // Taking off the whole days leaves the seconds since midnight UTC: 90000 s is one day and 3600
    // s. The zone was set to UTC so that the printed clock time can be compared with it.
    const double loggedSeconds =
        std::chrono::duration<double>(logged.time_since_epoch()).count() -
        std::floor(std::chrono::duration<double>(logged.time_since_epoch()).count() / 86400.0) *
            86400.0;
    // The tolerance lies well below the 300 ms delay, so a time taken when the line was printed
    // would fail.
    EXPECT_NEAR(printedSeconds, loggedSeconds, 0.1) << time;
    unsetenv("TZ");
    tzset();
}

TEST(LogPrinter, AWorkerLineCarriesAFrameOfTheTicksAroundIt) {
    engine::EngineTestPeer::Reset();
    constexpr int kFrames = 200;
    std::atomic<bool> ticking{true};
    const std::string out = Printed(player::LogStyle::Json, LogChannel::Info, [&] {
        std::thread worker([&] {
            for (int i = 0; i < 100 && ticking; ++i)
                engine::EngineLog::Info("[Worker] during the frames");
        });
        for (int i = 0; i < kFrames; ++i)
            engine::Engine::Tick();
        ticking = false;
        worker.join();
    });
    std::istringstream lines(out);
    std::string line;
    std::int64_t last = 0;
    while (std::getline(lines, line)) {
        const std::int64_t frame = nlohmann::json::parse(line)["frame"];
        EXPECT_GE(frame, last);
        EXPECT_LE(frame, kFrames);
        last = frame;
    }
    engine::EngineTestPeer::Reset();
}

}  // namespace
