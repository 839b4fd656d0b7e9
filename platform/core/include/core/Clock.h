// core::Clock: the time sources of the platform, replaceable by a core::TestClock.
//
// Consumers take a `const Clock&` or read `Clock::Current()`, the process-wide clock that tests
// replace with `ScopedClock`. Reading a clock is thread-safe; replacing the current clock is
// for test set-up, on one thread, while nothing else reads it.
//
//   core::TestClock clock;
//   core::ScopedClock use(clock);
//   clock.SetLocal({2026, 12, 23, 9, 5, 7, 42});
//   clock.Advance(std::chrono::milliseconds(1500));
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace core {

// A local wall-clock reading, to the millisecond.
struct LocalTime {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0, millisecond = 0;

    // "HH:mm:ss.fff"
    std::string ToTimeText() const;
    bool operator==(const LocalTime&) const = default;
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual LocalTime LocalNow() const = 0;
    // A monotonic reading; only differences mean anything.
    virtual std::chrono::nanoseconds SteadyNow() const = 0;
    // Seconds since this clock's start (for the system clock: since the process loaded the
    // core library, at start-up).
    virtual float SecondsSinceStartup() const = 0;

    static const Clock& System();
    // The clock consumers read when they are given none.
    static const Clock& Current();

    // Implementation.
  private:
    friend class ScopedClock;
    static std::atomic<const Clock*> current_;
};

// A clock that moves only when a test moves it. Starts at 1970-01-01 00:00:00.000, steady 0.
class TestClock final : public Clock {
  public:
    // Sets the local time (a wall-clock jump: the steady reading stays). Throws core::Error
    // for a date or time that does not exist.
    void SetLocal(const LocalTime& time);
    // Moves the steady reading, the start-up seconds and the local time on, carrying into
    // the date. Throws core::Error for a negative duration: a steady clock never goes back.
    void Advance(std::chrono::nanoseconds by);

    LocalTime LocalNow() const override;
    std::chrono::nanoseconds SteadyNow() const override;
    float SecondsSinceStartup() const override;

    // Implementation.
  private:
    mutable std::mutex mutex_;
    LocalTime local_;
    std::chrono::nanoseconds steady_{0};
    std::chrono::nanoseconds steadyAtLocal_{0};  // the steady reading when local_ was set
};

// Makes `clock` the current clock for its scope, then restores the previous one.
class ScopedClock {
  public:
    explicit ScopedClock(const Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

    // Implementation.
  private:
    const Clock* previous_;
};

// A stopwatch over a clock's steady reading. Not thread-safe; one owner.
class Stopwatch {
  public:
    explicit Stopwatch(const Clock& clock = Clock::Current()) : clock_(&clock) {}
    static Stopwatch StartNew(const Clock& clock = Clock::Current());

    void Start();  // no effect while running
    void Stop();   // no effect while stopped
    void Reset();  // stops and clears the elapsed time
    void Restart();
    bool IsRunning() const { return running_; }
    // Whole milliseconds, truncated.
    std::int64_t ElapsedMilliseconds() const;
    std::chrono::nanoseconds Elapsed() const;

    // Implementation.
  private:
    const Clock* clock_;
    bool running_ = false;
    std::chrono::nanoseconds startedAt_{0};
    std::chrono::nanoseconds accumulated_{0};
};

}  // namespace core
