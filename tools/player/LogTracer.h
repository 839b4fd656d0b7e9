// player::LogTracer: records every engine log line as an instant event of the trace ("log",
// with its level, tag and text), on the thread that logged it, while it lives. Costs nothing
// while tracing is off. Lines are traced whatever the printer's level.
#pragma once

#include "engine/EngineLog.h"

namespace player {

class LogTracer {
  public:
    LogTracer();

    // Implementation.
  private:
    engine::EngineLog::Subscription subscription_;
};

}  // namespace player
