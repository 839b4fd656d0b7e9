/*
 * Checks time keeping with a clock that moves only when told to, so that exact durations can be
 * expected without waiting. Stopwatches read either a clock handed to them or the one current when
 * they were built, and scoped clocks change which one is current. The test clock keeps steady time
 * and local date apart: advancing moves both, setting the local time moves only the date. The
 * system clock is checked last, by bounds, since real time cannot be fixed.
 */
#include "core/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>

#include "core/Error.h"

namespace {

using namespace std::chrono_literals;
using core::LocalTime;

TEST(Stopwatch, AccumulatesRunningTimeInWholeMillisecondsOfItsClock) {
    core::TestClock clock;
    core::Stopwatch watch(clock);
    EXPECT_FALSE(watch.IsRunning());
    watch.Start();
    clock.Advance(1500ms + 999us);
    EXPECT_EQ(watch.ElapsedMilliseconds(), 1500);  // truncated, read while running
    watch.Stop();
    clock.Advance(300ms);  // stopped: not counted
    watch.Stop();
    EXPECT_EQ(watch.ElapsedMilliseconds(), 1500);
    watch.Start();  // resumes; no reset
    clock.Advance(40ms);
    watch.Start();  // running: no restart
    clock.Advance(7ms);
    EXPECT_EQ(watch.ElapsedMilliseconds(), 1547);
    // The running stretches are 1500.999 ms, 40 ms and 7 ms, in total 1547.999 ms. The
    // whole-millisecond reading truncates that sum to 1547, while Elapsed keeps the remaining 999
    // us.
    EXPECT_EQ(watch.Elapsed(), 1547ms + 999us);

    watch.Reset();
    EXPECT_FALSE(watch.IsRunning());
    clock.Advance(5ms);
    EXPECT_EQ(watch.ElapsedMilliseconds(), 0);

    // Thirty days is past what 32 bits of milliseconds hold.
    watch.Restart();
    // 30 x 86,400,000 ms is 2,592,000,000, above the signed 32-bit maximum of 2,147,483,647.
    clock.Advance(std::chrono::hours(24 * 30));
    const std::int64_t elapsed = watch.ElapsedMilliseconds();
    EXPECT_EQ(elapsed, 2'592'000'000LL);
}

TEST(Stopwatch, WithoutAClockItReadsTheCurrentOneAsOfItsConstruction) {
    core::TestClock outer, inner;
    core::ScopedClock useOuter(outer);
    auto first = core::Stopwatch::StartNew();
    {
        core::ScopedClock useInner(inner);
        EXPECT_EQ(&core::Clock::Current(), &inner);
        auto second = core::Stopwatch::StartNew();
        inner.Advance(20ms);
        EXPECT_EQ(second.ElapsedMilliseconds(), 20);
    }
    EXPECT_EQ(&core::Clock::Current(), &outer);
    // The first watch still follows the outer clock, so it reads 3 ms here, without the 20 ms that
    // passed on the inner one.
    outer.Advance(3ms);
    EXPECT_EQ(first.ElapsedMilliseconds(), 3);
}

TEST(TestClock, AdvancingCarriesThroughTheLocalDateAndTime) {
    struct Case {
        LocalTime start;
        std::chrono::nanoseconds by;
        LocalTime expected;
    };
    // In the first case 42 + 1500 ms makes 1542 ms, which is one more second and 542 ms. The two
    // February cases differ only by leap year, and the last shows that 999 us do not yet make a
    // millisecond.
    const Case cases[] = {
        {{2026, 12, 23, 9, 5, 7, 42}, 1500ms, {2026, 12, 23, 9, 5, 8, 542}},
        {{2026, 12, 31, 23, 59, 59, 900}, 150ms, {2027, 1, 1, 0, 0, 0, 50}},
        {{2028, 2, 28, 23, 30, 0, 0}, 1h, {2028, 2, 29, 0, 30, 0, 0}},
        {{2026, 2, 28, 23, 30, 0, 0}, 1h, {2026, 3, 1, 0, 30, 0, 0}},
        {{2026, 1, 1, 0, 0, 0, 0}, 999us, {2026, 1, 1, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        core::TestClock clock;
        clock.SetLocal(c.start);
        clock.Advance(c.by);
        EXPECT_EQ(clock.LocalNow(), c.expected) << clock.LocalNow().ToTimeText();
    }

    // Small steps add up as one large step does.
    core::TestClock clock;
    // Rounding each 700 us step down to whole milliseconds would leave the clock at zero; kept in
    // full, the thousand steps make 700 ms.
    for (int k = 0; k < 1000; ++k)
        clock.Advance(700us);
    EXPECT_EQ(clock.LocalNow(), (LocalTime{1970, 1, 1, 0, 0, 0, 700}));
    EXPECT_FLOAT_EQ(clock.SecondsSinceStartup(), 0.7f);
}

TEST(TestClock, SettingTheLocalTimeIsAJumpNotElapsedTime) {
    core::TestClock clock;
    clock.Advance(2s);
    core::Stopwatch watch = core::Stopwatch::StartNew(clock);
    clock.SetLocal({2030, 6, 1, 12, 0, 0, 0});
    EXPECT_EQ(watch.ElapsedMilliseconds(), 0);
    EXPECT_EQ(clock.SteadyNow(), 2s);
    clock.Advance(250ms);
    EXPECT_EQ(clock.LocalNow(), (LocalTime{2030, 6, 1, 12, 0, 0, 250}));
}

TEST(TestClock, RefusesTimesThatDoNotExistAndGoingBack) {
    const LocalTime invalid[] = {
        {2026, 2, 29, 0, 0, 0, 0}, {2026, 13, 1, 0, 0, 0, 0},   {2026, 1, 1, 24, 0, 0, 0},
        {2026, 1, 1, 0, 60, 0, 0}, {2026, 1, 1, 0, 0, 0, 1000}, {2026, 1, 1, 0, 0, -1, 0},
    };
    core::TestClock clock;
    for (const auto& time : invalid)
        EXPECT_THROW(clock.SetLocal(time), core::Error) << time.ToTimeText();
    EXPECT_THROW(clock.Advance(-1ns), core::Error);
    // A refused call must leave the clock untouched, so after all the throws it still shows its
    // starting values.
    EXPECT_EQ(clock.SteadyNow(), 0ns);
    EXPECT_EQ(clock.LocalNow(), LocalTime{});
}

TEST(LocalTime, TimeTextIsZeroPaddedHoursMinutesSecondsAndMilliseconds) {
    EXPECT_EQ((LocalTime{2026, 12, 23, 9, 5, 7, 42}).ToTimeText(), "09:05:07.042");
    EXPECT_EQ((LocalTime{2026, 12, 23, 23, 59, 59, 999}).ToTimeText(), "23:59:59.999");
    EXPECT_EQ(LocalTime{}.ToTimeText(), "00:00:00.000");
}

TEST(SystemClock, ReadsTheLocalTimeZoneAndMovesForward) {
    const core::Clock& clock = core::Clock::System();
    // Not std::time: it reads the coarse clock, which may still show the previous second.
    using std::chrono::system_clock;
    // The second may change while the clock is being read. The reading is therefore bracketed by
    // two others, and a match with any second from before to after is accepted.
    const std::time_t before = system_clock::to_time_t(system_clock::now());
    const LocalTime now = clock.LocalNow();
    const std::time_t after = system_clock::to_time_t(system_clock::now());
    std::tm expected{};
    bool matched = false;
    for (std::time_t t = before; t <= after && !matched; ++t) {
        localtime_r(&t, &expected);
        matched = now.year == expected.tm_year + 1900 && now.month == expected.tm_mon + 1 &&
                  now.day == expected.tm_mday && now.hour == expected.tm_hour &&
                  now.minute == expected.tm_min && now.second == expected.tm_sec;
    }
    EXPECT_TRUE(matched) << now.ToTimeText();

    const float startup = clock.SecondsSinceStartup();
    const auto steady = clock.SteadyNow();
    core::Stopwatch watch = core::Stopwatch::StartNew(clock);
    // sleep_for waits at least the time asked for and may take longer, so only lower bounds are
    // checked below.
    std::this_thread::sleep_for(20ms);
    EXPECT_GE(watch.ElapsedMilliseconds(), 20);
    EXPECT_GE(clock.SteadyNow() - steady, 20ms);
    EXPECT_GT(clock.SecondsSinceStartup(), startup);
}

}  // namespace
