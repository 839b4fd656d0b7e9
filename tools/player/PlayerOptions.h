// player::PlayerOptions: the command line of `aot-player run`.
//
//   aot-player run --app PATH --persistent DIR [--trusted-key FILE]... [--allow-unsigned-modules]
//                  [--classpath JAR]... [--max-seconds S] [--log plain|pretty]
//                  [--update-url URL]
//
// Parsing is pure and throws player::UsageError (exit status 2) for anything it cannot take.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/Error.h"

namespace player {

class UsageError : public core::Error {
  public:
    using core::Error::Error;
};

enum class LogStyle { Plain, Pretty };

struct PlayerOptions {
    std::string app;
    std::string persistent;
    std::vector<std::string> trustedKeys;
    bool allowUnsignedModules = false;
    std::vector<std::string> classpath;
    double maxSeconds = 10.0;
    // Unset: pretty on a terminal, plain otherwise.
    std::optional<LogStyle> log;
    // Where the game checks for hot-update releases; unset: it does not check.
    std::optional<std::string> updateUrl;

    // `args` are the words after "run".
    static PlayerOptions Parse(const std::vector<std::string>& args);
};

extern const char* const kUsage;

}  // namespace player
