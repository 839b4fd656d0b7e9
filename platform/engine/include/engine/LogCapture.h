// engine::LogCapture: records every engine log line written during its lifetime, for tests.
//
// Thread-safe: lines logged from workers are recorded whole; reads return copies.
//
//   engine::LogCapture log;
//   RunTheThing();
//   EXPECT_THAT(log.texts(), Contains("[GameStartup] done"));
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/EngineLog.h"

namespace engine {

class LogCapture {
  public:
    LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogEntry> entries() const;
    // The texts of all lines, in order.
    std::vector<std::string> texts() const;
    // The texts of the lines of one channel, in order.
    std::vector<std::string> texts(LogChannel channel) const;
    void Clear();

    // Implementation.
  private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
    EngineLog::Subscription subscription_;  // last: removed before the members it writes
};

}  // namespace engine
