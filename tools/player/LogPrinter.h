// player::LogPrinter: prints every engine log entry on standard output while it lives.
//
// Plain: the channel's letter, a blank and the text ("I [GameStartup] Shader warmup done");
// a text with line feeds continues on the next lines unchanged. Pretty: the same with the
// frame number and seconds since start-up in front, coloured by channel. Lines from any
// thread come out whole.
#pragma once

#include "PlayerOptions.h"
#include "engine/EngineLog.h"

namespace player {

class LogPrinter {
  public:
    explicit LogPrinter(LogStyle style);

    // The letter of a channel: "I", "W" or "E".
    static char Letter(engine::LogChannel channel);

    // Implementation.
  private:
    engine::EngineLog::Subscription subscription_;
};

}  // namespace player
