/*
 * Keeps a small JSON record of how starts of the installed release ended and rolls the release
 * back when too many failed. Begin judges the previous start from the record and the crash record,
 * then marks a new start as begun. Reached confirms the release and clears the mark, Stopped notes
 * an end before that, and UpdateBegins and UpdateEnds bracket an update so that a kill during it
 * is not counted. They all work on the file under one process-wide lock.
 */
#include "net/StartRecords.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "core/Error.h"
#include "core/File.h"
#include "engine/EngineLog.h"
#include "net/DurableFile.h"
#include "net/FolderHandle.h"
#include "net/ReleaseStore.h"

namespace net {
namespace detail {
namespace {

// A missing or non-integer value reads as 0 and the rest is held between 0 and kMaxCount, so a
// damaged file cannot overflow the counters: -5 gives 0.
int Count(const nlohmann::json& doc, const char* name) {
    auto it = doc.find(name);
    if (it == doc.end() || !it->is_number_integer())
        return 0;
    // Read at full width, so a huge number does not wrap into range.
    if (it->is_number_unsigned())
        return static_cast<int>(std::min<std::uint64_t>(it->get<std::uint64_t>(), kMaxCount));
    return static_cast<int>(std::clamp<std::int64_t>(it->get<std::int64_t>(), 0, kMaxCount));
}

bool Flag(const nlohmann::json& doc, const char* name) {
    auto it = doc.find(name);
    return it != doc.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// Unreadable text gives a default record, so damage to the file costs the history and does not
// stop the start.
StartRecord ParseStartRecord(std::string_view text) {
    StartRecord record;
    auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object())
        return record;
    if (auto it = doc.find("release"); it != doc.end() && it->is_string())
        record.release = it->get<std::string>();
    record.begun = Flag(doc, "begun");
    record.updating = Flag(doc, "updating");
    record.confirmed = Flag(doc, "confirmed");
    record.failures = Count(doc, "failures");
    record.stopped = Flag(doc, "stopped");
    record.unrecorded = Count(doc, "unrecorded");
    return record;
}

std::string FormatStartRecord(const StartRecord& record) {
    nlohmann::json doc = {{"release", record.release},      {"begun", record.begun},
                          {"updating", record.updating},    {"confirmed", record.confirmed},
                          {"failures", record.failures},    {"stopped", record.stopped},
                          {"unrecorded", record.unrecorded}};
    // A release id read from a damaged file may hold bytes that are not UTF-8.
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace detail

namespace {

using detail::DurableFile;

// Shared by all StartRecords objects, because several of them may work on the same file.
std::mutex& RecordLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

StartRecords::StartRecords(std::string root, DeliveryFolders folders)
    : root_(std::move(root)), folders_(std::move(folders)) {
    folders_.Validate();
}

std::string StartRecords::RecordPath() const {
    return core::Path::Combine(root_, folders_.state, "starts.json");
}

std::string StartRecords::CrashRecordPath() const {
    return core::Path::Combine(root_, folders_.state, kCrashRecordName);
}

StartRecords::Record StartRecords::Load() const {
    auto text = detail::FolderHandle(root_).ReadFile(folders_.state + "/starts.json");
    return text ? detail::ParseStartRecord(*text) : Record{};
}

void StartRecords::Save(const Record& record) const {
    DurableFile::WriteAtomically(root_, folders_.state + "/starts.json",
                                 detail::FormatStartRecord(record));
}

bool StartRecords::TakeCrashRecord() const {
    detail::FolderHandle persistent(root_);
    if (!persistent.RemoveFile(folders_.state + "/" + std::string(kCrashRecordName)))
        return false;
    // Makes the removal durable; were it lost in a power cut, the same crash would be counted
    // again.
    persistent.Sync(folders_.state);
    return true;
}

std::optional<std::string> StartRecords::Begin() {
    std::lock_guard lock(RecordLock());
    ReleaseStore store(root_, folders_);
    ReleaseState state = store.State();
    std::string id = state.InstalledId();
    begun_.reset();
    previousFailed_ = false;
    // Taken before the early return below, so an old crash record cannot be blamed on a later
    // release.
    const bool crashed = TakeCrashRecord();
    // The package's own content is never rolled back: nothing to record for it.
    if (id.empty() && !core::File::Exists(RecordPath()))
        return std::nullopt;
    Record record = Load();
    // A record of another release says nothing about this one, so counting starts afresh for the
    // new id.
    if (record.release != id)
        record = {.release = id, .confirmed = id.empty()};
    if (record.begun) {
        if (record.stopped || crashed) {
            ++record.failures;
            record.unrecorded = 0;
            previousFailed_ = true;
        } else if (!record.updating) {
            // An end with neither a stop nor a crash noted, such as a kill, counts only once
            // kUnrecordedEndsThatCount of them have gathered. The tally is not reset then, so each
            // further one in a row adds a failure at once.
            record.unrecorded = std::min(record.unrecorded + 1, detail::kMaxCount);
            if (record.unrecorded >= kUnrecordedEndsThatCount) {
                ++record.failures;
                previousFailed_ = true;
            }
        }
        record.failures = std::min(record.failures, detail::kMaxCount);
    }
    record.updating = false;
    record.stopped = false;
    std::optional<std::string> rolledBack;
    if (!record.confirmed && record.failures >= kFailuresBeforeRollback && state.canRollBack) {
        std::string restored =
            state.previous ? "release " + state.previous->version() : "the package's own content";
        rolledBack = store.RollBack();
        engine::EngineLog::Warning(
            "[HotUpdate] Release " + *rolledBack + " did not reach its main scene in " +
            std::to_string(record.failures) + " starts; rolled back to " + restored);
        // What was there before ran already; it is not judged again.
        record = {.release = store.State().InstalledId(), .confirmed = true};
    }
    record.begun = true;
    Save(record);
    // Set after Save, so that Reached does nothing when the start was not recorded.
    begun_ = record.release;
    return rolledBack;
}

void StartRecords::Reached() {
    std::lock_guard lock(RecordLock());
    if (!begun_)
        return;
    Record record = Load();
    // The fields left out fall back to their defaults, which drops the begun mark and the counts
    // gathered so far; the next Begin then holds nothing against this start.
    if (record.release == *begun_)
        Save({.release = *begun_, .updating = record.updating, .confirmed = true});
}

void StartRecords::Stopped() {
    std::lock_guard lock(RecordLock());
    Record record = Load();
    // After Reached there is no begun start left to blame, so a later stop is not noted.
    if (!record.begun || record.stopped)
        return;
    record.stopped = true;
    Save(record);
}

void StartRecords::UpdateBegins() {
    std::lock_guard lock(RecordLock());
    Record record = Load();
    record.updating = true;
    Save(record);
}

void StartRecords::UpdateEnds() {
    std::lock_guard lock(RecordLock());
    Record record = Load();
    record.updating = false;
    Save(record);
}

}  // namespace net
