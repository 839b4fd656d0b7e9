// ProfileTimeUtil: a process-wide stopwatch that times one section of work at a time.
//
// The stopwatch reads the steady clock (core::Clock::Current(), so tests fix it), never the
// wall clock. No locking: the instance is made unsynchronised on first access and its one
// stopwatch is shared, so it serves one caller and one section at a time; a startTime in
// the middle of a section restarts that section.
//
//   aot::ProfileTimeUtil::instance().startTime();
//   Work();
//   std::int64_t ms = aot::ProfileTimeUtil::instance().stopTime();
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/Clock.h"

namespace aot {

class ProfileTimeUtil {
    struct Key {
        explicit Key() = default;
    };

  public:
    explicit ProfileTimeUtil(Key) {}

    static ProfileTimeUtil& instance();

    // Starts timing from zero.
    void startTime();
    // Whole milliseconds since the last startTime, truncated; 0 if it was never started.
    // Stops the stopwatch, so a second call returns the same value.
    std::int64_t stopTime();

    // Implementation.
  private:
    static std::unique_ptr<ProfileTimeUtil> _instance;
    std::optional<core::Stopwatch> sw;
};

}  // namespace aot
