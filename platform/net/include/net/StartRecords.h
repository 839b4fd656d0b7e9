// net::StartRecords: the player's record of each start of the installed release, and the
// rollback of a new release that does not boot.
//
// A start is "begun" before the boot and "reached" once the main scene is active. A start that
// ends without reaching it is judged at the next Begin():
// - a recorded failure (the boot recorded its stop through Stopped(), or a crash signal left
//   the crash record, see CrashRecordPath()) counts as one failed start;
// - an end that left no record (an outside kill, a power loss) counts only from the third in a
//   row on, since a user or the system may end any start; a recorded failure ends the row and
//   counts as one, whatever ends came before it;
// - an end with no record inside an update's download or install counts for nothing.
// When a release that has never reached its main scene has failed twice, the next Begin()
// restores the release before it (or the package's own content), warns on the engine log
// naming the release, and the next update check reports it. The records live in the delivery's
// state folder. The player calls Begin and Reached on its main thread while an update check on
// another thread brackets its download and the boot may record its stop; each call is one
// locked read and write of the record, in the process.
//
//   net::StartRecords starts(persistent, folders);
//   core::CrashSignals::Install(starts.CrashRecordPath());   // before the JVM starts
//   starts.Begin();      // after ReleaseStore::Recover(), before the boot scene opens
//   ...
//   starts.Stopped();    // the boot gave up before its main scene
//   starts.Reached();    // or: the main scene is active
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/DeliveryFolders.h"

namespace net {

namespace detail {

// The record as stored. Fields an older record lacks read as their defaults.
struct StartRecord {
    std::string release;
    bool begun = false;
    bool updating = false;
    bool confirmed = false;
    // Failed starts counted against the release.
    int failures = 0;
    // The boot of the begun start recorded its stop.
    bool stopped = false;
    // Ends with no record, in a row, since the last start that reached or failed on record.
    int unrecorded = 0;

    bool operator==(const StartRecord&) const = default;
};

// A damaged or foreign text reads as no record (which counts nothing against the release);
// counts out of range are clamped to 0..kMaxCount.
StartRecord ParseStartRecord(std::string_view text);
std::string FormatStartRecord(const StartRecord& record);
inline constexpr int kMaxCount = 1000;

}  // namespace detail

class StartRecords {
  public:
    static constexpr int kFailuresBeforeRollback = 2;
    // The unrecorded end in a row that is the first to count as a failed start.
    static constexpr int kUnrecordedEndsThatCount = 3;
    // The crash record's name in the state folder.
    static constexpr std::string_view kCrashRecordName = "crash";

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
    // The boot of the start in progress stopped for good before its main scene: recorded, so
    // that the start counts as failed even when the process is then killed. Any thread; does
    // nothing when no start is begun or it reached its main scene.
    void Stopped();
    // Brackets a download and install: a start cut short inside it is not a failed boot.
    void UpdateBegins();
    void UpdateEnds();

    // Where a crash handler writes its record (the state folder need not exist yet).
    std::string CrashRecordPath() const;

    // Implementation.
  private:
    using Record = detail::StartRecord;
    Record Load() const;
    void Save(const Record& record) const;
    std::string RecordPath() const;
    // Reads and removes the crash record; whether there was one.
    bool TakeCrashRecord() const;

    std::string root_;
    DeliveryFolders folders_;
    // The release the last Begin() recorded; none when it recorded nothing.
    std::optional<std::string> begun_;
    bool previousFailed_ = false;
};

}  // namespace net
