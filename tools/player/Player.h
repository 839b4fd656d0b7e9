// player::Player: boots a device the way a phone does, runs its frames and says how it went.
//
// Opens the package (folder or APK) with its persistent-data folder, gives the code-module
// runtime its trusted keys, installs the crash-signal handler that marks the start failed,
// starts the JVM with the engine's and the stand-ins' jars and any
// extra class path, launches the game activity, opens the package's first built-in scene (the
// boot scene, whose GameStartup does the rest) and runs frames, 60 a second, until the game
// quits, the time is up, the boot can no longer reach its main scene (nothing left to run),
// or, with --until main-scene, the main scene is up (in the last boot: an in-place restart
// after a hot update begins a new one). Then it shuts the JVM down, writes the
// trace, and prints the verdict last on stderr. Main thread only; one per process (the JVM
// cannot start twice).
//
//   player::Player player(options);
//   return player.Run();   // 0: main scene reached; 1: the boot stopped before it
#pragma once

#include <chrono>
#include <string>

#include "PlayerOptions.h"
#include "PlayerUpdates.h"
#include "Verdict.h"
#include "net/StartRecords.h"

namespace player {

class Player {
  public:
    explicit Player(PlayerOptions options);

    // The exit status: 0 when the boot component's main scene was the active scene at some
    // frame (and the trace, if asked for, was written), 1 otherwise.
    int Run();

    // A release that changed code asked for the game to start again in a fresh process: Run
    // printed no verdict, and this replaces the process (returning only when that fails).
    bool RelaunchWanted() const { return relaunch_; }
    void Relaunch(char** argv) const { updates_.Relaunch(argv); }

    // A jar shipped next to the player ("<bin>/../lib/<name>"), or "".
    static std::string ShippedJar(std::string_view name);

    // Implementation.
  private:
    void ConfigureRuntime() const;
    // Crash signals and the boot's stop count the start as failed.
    void RecordFailedStarts();
    void StartJvm() const;
    // `started`: when the run began, for the verdict's seconds.
    void RunFrames(Verdict& verdict, std::chrono::steady_clock::time_point started);

    PlayerOptions options_;
    PlayerUpdates updates_;
    net::StartRecords starts_;
    bool relaunch_ = false;
    bool bootStopped_ = false;  // nothing was left to run before the main scene
};

}  // namespace player
