// net::StartRecords: the player's record of each start of the installed release, and the
// rollback of a new release that does not boot.
//
// A start is "begun" before the boot and "reached" once the main scene is active. A begun
// start with no reached record counts as failed, unless an update was running in it (a kill
// during download or install is no failed boot). When a release that has never reached its
// main scene fails twice in a row, the next Begin() restores the release before it (or the
// package's own content), warns on the engine log naming the release, and the next update
// check reports it. The records live in the delivery's state folder. The
// player calls Begin and Reached on its main thread while an update check on another thread
// brackets its download; each call is one locked read and write of the record.
//
//   net::StartRecords starts(persistent, folders);
//   starts.Begin();      // after ReleaseStore::Recover(), before the boot scene opens
//   ...
//   starts.Reached();    // the main scene is active
#pragma once

#include <optional>
#include <string>

#include "net/DeliveryFolders.h"

namespace net {

class StartRecords {
  public:
    static constexpr int kFailuresBeforeRollback = 2;

    // Throws NetError for folders that fail DeliveryFolders::Validate().
    StartRecords(std::string root, DeliveryFolders folders);

    // Returns the version that was rolled back, when this start rolled one back.
    std::optional<std::string> Begin();
    // After Begin(): the start before this one counted as failed (whether or not it led to a
    // rollback), so what it left installed deserves a check.
    bool PreviousStartFailed() const { return previousFailed_; }
    // Confirms the release this start began with (an update installed since then is not
    // confirmed by it: it has not booted yet).
    void Reached();
    // Brackets a download and install: a start cut short inside it is not a failed boot.
    void UpdateBegins();
    void UpdateEnds();

    // Implementation.
  private:
    struct Record {
        std::string release;
        bool begun = false;
        bool updating = false;
        bool confirmed = false;
        int failures = 0;
    };
    Record Load() const;
    void Save(const Record& record) const;
    std::string RecordPath() const;

    std::string root_;
    DeliveryFolders folders_;
    // The release the last Begin() recorded; none when it recorded nothing.
    std::optional<std::string> begun_;
    bool previousFailed_ = false;
};

}  // namespace net
