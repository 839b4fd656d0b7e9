// player::Player: boots a device the way a phone does, and runs its frames.
//
// Opens the package (folder or APK) with its persistent-data folder, gives the code-module
// runtime its trusted keys, starts the JVM with the Java stand-ins and any extra class path,
// opens the package's first built-in scene (the boot scene, whose GameStartup does the rest),
// and runs frames, 60 a second, until the game asks to quit or the time is up. Main thread
// only; one per process (the JVM cannot start twice).
//
//   player::Player player(options);
//   return player.Run();   // 0: main scene loaded; 1: the boot stopped before it
#pragma once

#include <string>

#include "PlayerOptions.h"
#include "PlayerUpdates.h"

namespace player {

class Player {
  public:
    explicit Player(PlayerOptions options);

    // The exit status: 0 when the boot component's main scene was the loaded scene at some
    // frame, 1 otherwise (a message on stderr says why when the boot could not begin).
    int Run();

    // A release that changed code starts the game again in a fresh process (this one's image
    // is replaced); returns when none asked for it or the relaunch failed.
    void RelaunchIfAsked(char** argv) const;

    // The stand-ins' jar shipped next to the player ("<bin>/../lib/aot-standins.jar"), or "".
    static std::string StandInsJar();

    // Implementation.
  private:
    void ConfigureRuntime() const;
    void StartJvm() const;
    bool MainSceneLoaded() const;

    PlayerOptions options_;
    PlayerUpdates updates_;
};

}  // namespace player
