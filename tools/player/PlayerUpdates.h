// player::PlayerUpdates: what the player does for hot updates around a boot.
//
// Before the boot scene opens: completes an install that a crash or kill interrupted, then
// records the start (which may roll back a new release that failed twice, with a warning),
// checks the installed files when that is due (the first start of an installed release, or a
// start after a failed one: net::ReleaseCheck, on an engine worker while the main thread runs
// frames; the boot scene, which reads those files, opens only once it is done), and, given an
// update URL, hands the game its update settings with the package's pinned root (or, for a package
// that pins none, the player's trusted keys, with a warning) and the persistent folders a release
// may write. With a pinned root, the runtime trusts the modules keys of the newest root accepted
// since, and --trusted-key adds none. Each frame: records the start as reached once the main scene
// is active in the current boot (an in-place restart begins a new boot, recorded as a new start).
// After the run: a release that changed code is started again in a fresh process. Main thread only.
//
//   player::PlayerUpdates updates(persistent, updateUrl, trustedKeyFiles);
//   updates.PinRoot(*engine::Device::package());
//   runtimeSettings.trustedKeys = updates.ModuleKeys();
//   updates.BeforeBoot();
//   ... each frame: updates.OnFrame(mainSceneActive);
//   if (updates.RelaunchAllowed()) updates.Relaunch(argv);   // returns only on failure
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "net/DeliveryFolders.h"
#include "net/StartRecords.h"
#include "net/TrustRoot.h"
#include "runtime/PublicKey.h"

namespace storage {
class Package;
}

namespace player {

class PlayerUpdates {
  public:
    PlayerUpdates(std::string persistent, std::optional<std::string> updateUrl,
                  std::vector<std::string> trustedKeyFiles);

    // Reads the package's builtin/root.json, if it has one; a damaged one trusts no key.
    void PinRoot(const storage::Package& package);
    // The keys module signatures are checked against.
    std::vector<runtime::PublicKey> ModuleKeys() const;
    void BeforeBoot();
    void OnFrame(bool mainSceneActive);
    // The boot this process is in: 1, and one more after each in-place restart.
    int boot() const { return boot_; }

    // Which process of the run this is: 1, and one more after each relaunch.
    static int Process();

    // The game asked for a fresh process and the relaunches in a row are below the cap; says
    // on the log which it is.
    bool RelaunchAllowed() const;
    // execv of this program with the same words, through the emulator named by AOT_EMULATOR
    // when that is set. Returns only when that fails (and says so).
    void Relaunch(char** argv) const;

  private:
    // Runs frames until the worker's check of the installed files is done.
    void CheckInstalled();

    std::string persistent_;
    std::optional<std::string> updateUrl_;
    std::vector<std::string> trustedKeyFiles_;
    bool pins_ = false;
    std::optional<net::TrustRoot> pinned_;  // none when pinned but damaged
    net::DeliveryFolders folders_;
    net::StartRecords starts_;
    int boot_ = 1;
    bool reached_ = false;
};

}  // namespace player
