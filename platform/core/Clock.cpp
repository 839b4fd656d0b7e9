/*
 * Supplies wall-clock and steady time from either the system or a clock moved by hand, and
 * measures durations on top. Clock::Current follows one process-wide atomic pointer, which
 * ScopedClock swaps and puts back; while it is null, readers get the system clock. TestClock
 * stores a local time together with the steady reading at which it was set, and works out the
 * present local time from the two. Stopwatch uses steady readings alone, so a jump of the wall
 * clock does not disturb it.
 */
#include "core/Clock.h"

#include <cstdio>
#include <ctime>

#include "core/Error.h"

namespace core {
namespace {

class SystemClock final : public Clock {
  public:
    SystemClock() : start_(std::chrono::steady_clock::now()) {}

    LocalTime LocalNow() const override {
        auto now = std::chrono::system_clock::now();
        std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        // Taken from the same reading as the seconds, so both parts describe one instant.
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
        std::tm tm{};
        ::localtime_r(&seconds, &tm);
        // tm counts years from 1900 and months from 0.
        return {tm.tm_year + 1900,
                tm.tm_mon + 1,
                tm.tm_mday,
                tm.tm_hour,
                tm.tm_min,
                tm.tm_sec,
                static_cast<int>(ms.count())};
    }
    std::chrono::nanoseconds SteadyNow() const override {
        return std::chrono::steady_clock::now().time_since_epoch();
    }
    float SecondsSinceStartup() const override {
        return std::chrono::duration<float>(std::chrono::steady_clock::now() - start_).count();
    }

  private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

std::string LocalTime::ToTimeText() const {
    char text[32];
    // The fields are plain integers that nothing has checked, so the remainders keep each to its
    // width: an hour of 123 prints as 23.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", hour % 100, minute % 100, second % 100,
                  millisecond % 1000);
    return text;
}

const Clock& Clock::System() {
    static const SystemClock clock;
    return clock;
}

namespace {
// Starts the system clock as this library loads, with the process, rather than at its first
// reading, which may come long after start-up.
[[maybe_unused]] const Clock& gStartedWithTheProcess = Clock::System();
}  // namespace

// Null stands for the system clock. It is set at compile time, so Current works even from
// initialisers that run before this file's own.
std::atomic<const Clock*> Clock::current_{nullptr};

const Clock& Clock::Current() {
    const Clock* clock = current_.load(std::memory_order_acquire);
    return clock ? *clock : System();
}

// Scopes must end in the reverse order of their creation, since each restores the pointer it
// found, null included. The clock is held by address and must outlive the scope.
ScopedClock::ScopedClock(const Clock& clock) : previous_(Clock::current_.exchange(&clock)) {}
ScopedClock::~ScopedClock() {
    Clock::current_.store(previous_);
}

namespace {

// date.ok() knows month lengths and leap years, so 29 February 2025 is refused. A leap second, 60,
// is refused too.
bool IsValid(const LocalTime& t) {
    using namespace std::chrono;
    const year_month_day date{year{t.year}, month{static_cast<unsigned>(t.month)},
                              day{static_cast<unsigned>(t.day)}};
    return date.ok() && t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 &&
           t.second >= 0 && t.second < 60 && t.millisecond >= 0 && t.millisecond < 1000;
}

// Counts the local fields as if they were UTC, so no time zone or daylight-saving change enters
// and each day has 24 hours.
std::chrono::sys_time<std::chrono::milliseconds> ToTimePoint(const LocalTime& t) {
    using namespace std::chrono;
    const sys_days date = year_month_day{year{t.year}, month{static_cast<unsigned>(t.month)},
                                         day{static_cast<unsigned>(t.day)}};
    return date + hours{t.hour} + minutes{t.minute} + seconds{t.second} +
           milliseconds{t.millisecond};
}

LocalTime FromTimePoint(std::chrono::sys_time<std::chrono::milliseconds> point) {
    using namespace std::chrono;
    // floor rounds towards the past, which keeps the time of day positive before 1970: one second
    // before the epoch gives 31 December 1969, 23:59:59, not day 0 with a negative time.
    const sys_days date = floor<days>(point);
    const year_month_day ymd{date};
    const hh_mm_ss time{point - date};
    return {static_cast<int>(ymd.year()),
            static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day())),
            static_cast<int>(time.hours().count()),
            static_cast<int>(time.minutes().count()),
            static_cast<int>(time.seconds().count()),
            static_cast<int>(time.subseconds().count())};
}

}  // namespace

// The check comes before any change, so a refused time leaves the clock as it was.
void TestClock::SetLocal(const LocalTime& time) {
    if (!IsValid(time))
        throw Error("TestClock::SetLocal: not a valid date and time");
    std::lock_guard lock(mutex_);
    local_ = time;
    // Ties the new local time to the present steady reading; LocalNow adds only what passes after
    // this point.
    steadyAtLocal_ = steady_;
}

void TestClock::Advance(std::chrono::nanoseconds by) {
    if (by < std::chrono::nanoseconds::zero())
        throw Error("TestClock::Advance: a clock cannot go back");
    std::lock_guard lock(mutex_);
    // Moving this one value is enough, as the other readings are derived from it.
    steady_ += by;
}

LocalTime TestClock::LocalNow() const {
    std::lock_guard lock(mutex_);
    // Whole milliseconds of steady time since the local time was set, so that many small
    // advances add up just as one large one does.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(steady_ - steadyAtLocal_);
    // Set to 31 December 2026, 23:59:59.500 and advanced by 1500 ms, the clock reads 1 January
    // 2027, 00:00:01.000.
    return FromTimePoint(ToTimePoint(local_) + elapsed);
}

std::chrono::nanoseconds TestClock::SteadyNow() const {
    std::lock_guard lock(mutex_);
    return steady_;
}

float TestClock::SecondsSinceStartup() const {
    std::lock_guard lock(mutex_);
    return std::chrono::duration<float>(steady_).count();
}

Stopwatch Stopwatch::StartNew(const Clock& clock) {
    Stopwatch watch(clock);
    watch.Start();
    return watch;
}

// A second Start must not move startedAt_, or the time since the first would be lost.
void Stopwatch::Start() {
    if (running_)
        return;
    startedAt_ = clock_->SteadyNow();
    running_ = true;
}

void Stopwatch::Stop() {
    if (!running_)
        return;
    // Adds to the earlier runs, so the total spans several Start and Stop pairs.
    accumulated_ += clock_->SteadyNow() - startedAt_;
    running_ = false;
}

void Stopwatch::Reset() {
    running_ = false;
    accumulated_ = std::chrono::nanoseconds{0};
}

// Reset has to come first, because Start does nothing on a running watch.
void Stopwatch::Restart() {
    Reset();
    Start();
}

std::chrono::nanoseconds Stopwatch::Elapsed() const {
    // Reads a running watch without stopping it: 300 ms from an earlier run and 200 ms into this
    // one give 500 ms.
    return running_ ? accumulated_ + (clock_->SteadyNow() - startedAt_) : accumulated_;
}

std::int64_t Stopwatch::ElapsedMilliseconds() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Elapsed()).count();
}

}  // namespace core
