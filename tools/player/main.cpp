// aot-player: boots a device folder or APK and runs the game.
#include <csignal>
#include <cstdlib>

#include "Player.h"
#include "PlayerOptions.h"

int main(int argc, char** argv) {
    // With TZ unset, every local-time conversion (each printed line's time) stats
    // /etc/localtime under glibc's one lock. Naming the zone file once makes glibc read it once.
    setenv("TZ", ":/etc/localtime", /*overwrite=*/0);
    // A file-size limit then fails the write that passes it, which the runtime reports, instead
    // of killing the process. Only the program may choose this, never a library.
    std::signal(SIGXFSZ, SIG_IGN);
    player::PlayerOptions options;
    if (auto status = player::PlayerOptions::Parse(argc, argv, options))
        return *status;
    player::Player player(std::move(options));
    int status = player.Run();
    if (player.RelaunchWanted())
        player.Relaunch(argv);
    return status;
}
