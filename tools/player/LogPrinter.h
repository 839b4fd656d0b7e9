// player::LogPrinter: prints every engine log line at or above a level on standard output
// while it lives, in one of the forms of LogFormat.h.
//
// Lines from any thread come out whole, each with the time it was logged, the frame then
// current and the name of the thread that logged it.
#pragma once

#include "PlayerOptions.h"
#include "engine/EngineLog.h"

namespace player {

class LogPrinter {
  public:
    // `colour` applies to the pretty form only.
    LogPrinter(LogStyle style, engine::LogChannel minLevel, bool colour);

    // Implementation.
  private:
    engine::EngineLog::Subscription subscription_;
};

}  // namespace player
