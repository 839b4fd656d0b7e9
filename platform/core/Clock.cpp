#include "core/Clock.h"

#include <ctime>
#include <cstdio>

namespace core {
namespace {

class SystemClock final : public Clock {
public:
    SystemClock() : start_(std::chrono::steady_clock::now()) {}

    LocalTime LocalNow() const override {
        auto now = std::chrono::system_clock::now();
        std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) %
                  1000;
        std::tm tm{};
        ::localtime_r(&seconds, &tm);
        return {tm.tm_year + 1900, tm.tm_mon + 1,  tm.tm_mday,
                tm.tm_hour,        tm.tm_min,      tm.tm_sec,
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
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", hour % 100, minute % 100,
                  second % 100, millisecond % 1000);
    return text;
}

const Clock& Clock::System() {
    static const SystemClock clock;
    return clock;
}

std::atomic<const Clock*> Clock::current_{nullptr};

const Clock& Clock::Current() {
    const Clock* clock = current_.load(std::memory_order_acquire);
    return clock ? *clock : System();
}

ScopedClock::ScopedClock(const Clock& clock) : previous_(Clock::current_.exchange(&clock)) {}
ScopedClock::~ScopedClock() { Clock::current_.store(previous_); }

void TestClock::SetLocal(const LocalTime& time) {
    std::lock_guard lock(mutex_);
    local_ = time;
}

void TestClock::Advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    steady_ += by;
    // Carry the advance through the local time so log time stamps move with it.
    long long ms = local_.millisecond + std::chrono::duration_cast<std::chrono::milliseconds>(by).count();
    long long s = local_.second + ms / 1000;
    long long m = local_.minute + s / 60;
    long long h = local_.hour + m / 60;
    local_.millisecond = static_cast<int>(ms % 1000);
    local_.second = static_cast<int>(s % 60);
    local_.minute = static_cast<int>(m % 60);
    local_.hour = static_cast<int>(h % 24);
}

LocalTime TestClock::LocalNow() const {
    std::lock_guard lock(mutex_);
    return local_;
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

void Stopwatch::Start() {
    if (running_) return;
    startedAt_ = clock_->SteadyNow();
    running_ = true;
}

void Stopwatch::Stop() {
    if (!running_) return;
    accumulated_ += clock_->SteadyNow() - startedAt_;
    running_ = false;
}

void Stopwatch::Reset() {
    running_ = false;
    accumulated_ = std::chrono::nanoseconds{0};
}

void Stopwatch::Restart() {
    Reset();
    Start();
}

std::chrono::nanoseconds Stopwatch::Elapsed() const {
    return running_ ? accumulated_ + (clock_->SteadyNow() - startedAt_) : accumulated_;
}

std::int64_t Stopwatch::ElapsedMilliseconds() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Elapsed()).count();
}

}  // namespace core
