// aot-player: boots a device folder or APK and runs the game.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "LogPrinter.h"
#include "Player.h"
#include "PlayerOptions.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] != "run") {
        std::fprintf(stderr, "%s\n", player::kUsage);
        return 2;
    }
    player::PlayerOptions options;
    try {
        options = player::PlayerOptions::Parse({args.begin() + 1, args.end()});
    } catch (const player::UsageError& e) {
        std::fprintf(stderr, "aot-player: %s\n%s\n", e.message().c_str(), player::kUsage);
        return 2;
    }
    player::LogPrinter printer(options.log.value_or(
        isatty(STDOUT_FILENO) ? player::LogStyle::Pretty : player::LogStyle::Plain));
    player::Player player(std::move(options));
    return player.Run();
}
