// player::PlayerOptions: the command line of `aot-player run`, on the project's conventions
// (tools/cli: --help, --version, --opt=value, --, exit status 2 for every usage error).
//
//   aot-player run --app PATH --persistent DIR [--trusted-key FILE]... [--allow-unsigned-modules]
//                  [--classpath JAR]... [--max-seconds S] [--log plain|pretty|json]
//                  [--min-level I|W|E] [--until main-scene] [--settle-frames N] [--trace FILE]
//                  [--activity CLASS] [--package NAME] [--update-url URL]
//
//   player::PlayerOptions options;
//   if (auto status = player::PlayerOptions::Parse(argc, argv, options)) return *status;
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/EngineLog.h"

namespace player {

enum class LogStyle { Plain, Pretty, Json };

struct PlayerOptions {
    std::string app;
    std::string persistent;
    std::vector<std::string> trustedKeys;
    bool allowUnsignedModules = false;
    std::vector<std::string> classpath;
    double maxSeconds = 10.0;
    // Unset: pretty on a terminal, plain otherwise.
    std::optional<LogStyle> log;
    // Lines below it are not printed (they are traced all the same).
    engine::LogChannel minLevel = engine::LogChannel::Info;
    // Stop once the main scene is the active scene and this many more frames have run.
    bool untilMainScene = false;
    std::int64_t settleFrames = 0;
    // Where the trace-event file goes; empty: no tracing.
    std::string trace;
    std::string activity = "org.aotengine.standins.GameActivity";
    std::string packageName = "org.aotengine.sample";
    // Where the game checks for hot-update releases (http or https); empty: it does not.
    std::string updateUrl;

    // Parses argv (argv[0] is the program). Returns nothing when the player should run, with
    // `options` filled; otherwise the exit status after printing help, the version or the
    // usage error. Main thread.
    static std::optional<int> Parse(int argc, const char* const* argv, PlayerOptions& options);
};

}  // namespace player
