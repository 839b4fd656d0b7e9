#include "profile/ProfileTimeUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "core/Clock.h"

namespace {

using aot::ProfileTimeUtil;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Runs in a process of its own (the threadsafe style re-executes this test alone), so no
// other test has started the timer yet.
TEST(ProfileTimeUtil, StopBeforeAnyStartReturnsZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(ProfileTimeUtil::instance().stopTime() == 0 ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
}

TEST(ProfileTimeUtil, MeasuresWholeMillisecondsOfTheSteadyClockFromTheLastStart) {
    core::TestClock clock;
    core::ScopedClock use(clock);
    ProfileTimeUtil& timer = ProfileTimeUtil::instance();
    EXPECT_EQ(&timer, &ProfileTimeUtil::instance());

    timer.startTime();
    clock.Advance(milliseconds(1500) + microseconds(999));
    EXPECT_EQ(timer.stopTime(), 1500);  // truncated
    clock.Advance(milliseconds(300));
    EXPECT_EQ(timer.stopTime(), 1500) << "already stopped";

    timer.startTime();
    clock.Advance(milliseconds(40));
    timer.startTime();  // restarts the section
    clock.Advance(milliseconds(7));
    EXPECT_EQ(timer.stopTime(), 7);

    timer.startTime();
    clock.Advance(microseconds(999));
    EXPECT_EQ(timer.stopTime(), 0);
}

TEST(ProfileTimeUtil, ReadsTheWallIndependentSteadyClock) {
    core::TestClock clock;
    core::ScopedClock use(clock);
    ProfileTimeUtil& timer = ProfileTimeUtil::instance();
    timer.startTime();
    clock.SetLocal({2030, 1, 1, 0, 0, 0, 0});  // a wall-clock jump is not elapsed time
    clock.Advance(milliseconds(12));
    EXPECT_EQ(timer.stopTime(), 12);
}

}  // namespace
