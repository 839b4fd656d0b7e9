#include "LogPrinter.h"

#include <cstdio>
#include <string>

#include "engine/Application.h"
#include "engine/Engine.h"

namespace player {

namespace {

struct ChannelLook {
    char letter;
    const char* colour;
};

ChannelLook LookOf(engine::LogChannel channel) {
    switch (channel) {
        case engine::LogChannel::Info:
            return {'I', "\033[0m"};
        case engine::LogChannel::Warning:
            return {'W', "\033[33m"};
        case engine::LogChannel::Error:
            return {'E', "\033[31m"};
    }
    return {'?', "\033[0m"};
}

const char* Colour(engine::LogChannel channel) {
    return LookOf(channel).colour;
}

}  // namespace

char LogPrinter::Letter(engine::LogChannel channel) {
    return LookOf(channel).letter;
}

LogPrinter::LogPrinter(LogStyle style)
    : subscription_(engine::EngineLog::AddListener([style](const engine::LogEntry& entry) {
          std::string line;
          if (style == LogStyle::Pretty) {
              char prefix[64];
              // The frame count is read from whichever thread logs; it is only a label.
              std::snprintf(prefix, sizeof prefix, "%s[%6lld %8.3fs] ", Colour(entry.channel),
                            static_cast<long long>(engine::Engine::frameCount()),
                            engine::Application::realtimeSinceStartup());
              line = prefix;
          }
          line += Letter(entry.channel);
          line += ' ';
          line += entry.text;
          if (style == LogStyle::Pretty)
              line += "\033[0m";
          line += '\n';
          std::fwrite(line.data(), 1, line.size(), stdout);
          std::fflush(stdout);
      })) {}

}  // namespace player
