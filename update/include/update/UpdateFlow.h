// update::UpdateFlow: a game's hot-update check, run from its main scene.
//
// Given update settings by the player (net::UpdateService), Run() checks once per start on a
// thread of its own while the frames go on, reports progress, and then acts on the result:
// a release of bundles only is applied in place (every open bundle closed with its objects
// kept, both boot resets, the boot object destroyed, the boot scene opened again); a release
// that changes code asks for an app restart and quits. The game hears the result, a rolled-back
// release and a Stale server included, through onResult before any restart. Without settings,
// or when this boot already checked, Run() returns at once and the game goes on.
//
// Main thread only; callbacks run on the main thread.
//
//   update::UpdateOptions options;
//   options.onResult = [](const update::UpdateReport& report) { ... };
//   update::UpdateFlow updates(std::move(options));   // a member of the main scene's controller
//   co_await updates.Run();                          // in its coroutine
//   if (updates.Restarting()) co_return;             // a new boot or a new process takes over
//   ... the game goes on
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/Task.h"
#include "net/Updater.h"

namespace update {

enum class UpdateAction {
    Continue,        // nothing installed (up to date, failed or stale): this boot goes on
    RestartInPlace,  // bundles only: the boot scene opens again in this process
    RestartApp,      // code changed: the game quits and asks for a fresh process
};

struct UpdateReport {
    net::UpdateResult result;
    UpdateAction action = UpdateAction::Continue;
};

struct UpdateOptions {
    // The scene an in-place restart opens: the game's first scene.
    std::string bootScene = "Boot";
    // How often the progress is logged and reported, in frames.
    int progressEveryFrames = 60;
    std::function<void(const net::UpdateProgress&)> onProgress;
    std::function<void(const UpdateReport&)> onResult;
};

class UpdateFlow {
  public:
    explicit UpdateFlow(UpdateOptions options = {});
    ~UpdateFlow();
    UpdateFlow(const UpdateFlow&) = delete;
    UpdateFlow& operator=(const UpdateFlow&) = delete;

    engine::Task Run();
    // After Run(): the game must stop this boot, which a restart replaces.
    bool Restarting() const { return restarting_; }
    // After Run(): the report of the check it made; none when it made none.
    const std::optional<UpdateReport>& report() const { return report_; }

    // Closes every open bundle with its objects kept, then runs both boot resets: the next
    // boot opens each bundle it needs as a fresh start does, the scene bundles the resets
    // leave open included.
    static void CloseForRestart();

    // Implementation.
  private:
    class Check;
    void Act(UpdateReport& report);

    UpdateOptions options_;
    std::unique_ptr<Check> check_;
    std::optional<UpdateReport> report_;
    bool restarting_ = false;
};

}  // namespace update
