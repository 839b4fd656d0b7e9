// net::UpdateService: the device's hot-update settings and the restarts that an installed
// release asks for, shared between the player (which sets them up and performs a relaunch)
// and the game's hot-update code (which checks for updates and applies them).
//
// Process-wide; main thread only, but for NoteCheckBegun() and CheckBegun(). No settings (the
// player had no update URL): the game does
// not check for updates.
//
//   if (const auto* settings = net::UpdateService::Settings()) {
//       auto result = net::Updater(persistent, *settings).Check();   // off the main thread
//       if (result.needsAppRestart) net::UpdateService::RequestAppRestart();
//   }
#pragma once

#include <optional>

#include "net/Updater.h"

namespace net {

class UpdateService {
  public:
    static void Configure(std::optional<UpdateSettings> settings);
    static const UpdateSettings* Settings();

    // A release changed code, which this process cannot reload: the game asks for a fresh
    // process (and quits); the player starts the game again, as a phone relaunches an app.
    static void RequestAppRestart();
    static bool AppRestartRequested();

    // The game applied a release in place and opens the boot scene again: a new boot begins,
    // which the player records as a start of the new release and judges on its own.
    static void BeginInPlaceRestart();
    // Boots begun in this process (1 before any in-place restart).
    static int Boots();

    // The game's update check in this boot ended and no restart follows, so a run that stops
    // at the main scene may stop now. Cleared by an in-place restart.
    static void CheckSettled();
    static bool Settled();

    // An update check began in this process (Updater::Check says so, from any thread): the
    // player warns when it gave an update URL and the game never checked.
    static void NoteCheckBegun();
    static bool CheckBegun();
};

}  // namespace net
