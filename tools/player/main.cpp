// aot-player: boots a device folder or APK and runs the game.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "LogPrinter.h"
#include "Player.h"
#include "PlayerOptions.h"

int main(int argc, char** argv) {
    // With TZ unset, every local-time conversion stats /etc/localtime under glibc's one lock,
    // and the zip library converts a time per directory entry: bundle opens on the workers
    // would take turns. Naming the zone file once makes glibc read it once.
    setenv("TZ", ":/etc/localtime", /*overwrite=*/0);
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
    int status = player.Run();
    player.RelaunchIfAsked(argv);
    return status;
}
