// aot::TaggedLog: the boot layer's lines on the engine log, each beginning with the writing
// class in brackets ("[GameStartup] "). Thread-safe, as the engine log is.
//
//   constexpr aot::TaggedLog kLog{"[GameStartup] "};
//   kLog.Info("Shader warmup done");
#pragma once

#include <string>
#include <string_view>

#include "engine/EngineLog.h"

namespace aot {

class TaggedLog {
  public:
    constexpr explicit TaggedLog(std::string_view tag) : tag_(tag) {}

    void Info(std::string_view text) const { Write(engine::LogChannel::Info, text); }
    void Warning(std::string_view text) const { Write(engine::LogChannel::Warning, text); }
    void Error(std::string_view text) const { Write(engine::LogChannel::Error, text); }

    // Implementation.
  private:
    void Write(engine::LogChannel channel, std::string_view text) const {
        std::string line;
        line.reserve(tag_.size() + text.size());
        line.append(tag_).append(text);
        engine::EngineLog::Write(channel, line);
    }
    std::string_view tag_;
};

}  // namespace aot
