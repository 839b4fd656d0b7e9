#include "net/StartRecords.h"

#include <nlohmann/json.hpp>

#include <mutex>

#include "core/File.h"
#include "engine/EngineLog.h"
#include "net/DurableFile.h"
#include "net/ReleaseStore.h"

namespace net {
namespace {

using detail::DurableFile;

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

StartRecords::Record StartRecords::Load() const {
    Record record;
    std::string path = RecordPath();
    if (!core::File::Exists(path))
        return record;
    auto doc = nlohmann::json::parse(core::File::ReadAllText(path), nullptr, false);
    if (!doc.is_object())
        return record;  // a damaged record counts nothing against the release
    record.release = doc.value("release", "");
    record.begun = doc.value("begun", false);
    record.updating = doc.value("updating", false);
    record.confirmed = doc.value("confirmed", false);
    record.failures = doc.value("failures", 0);
    return record;
}

void StartRecords::Save(const Record& record) const {
    nlohmann::json doc = {{"release", record.release},
                          {"begun", record.begun},
                          {"updating", record.updating},
                          {"confirmed", record.confirmed},
                          {"failures", record.failures}};
    DurableFile::WriteAtomically(root_, folders_.state + "/starts.json", doc.dump());
}

std::optional<std::string> StartRecords::Begin() {
    std::lock_guard lock(RecordLock());
    ReleaseStore store(root_, folders_);
    ReleaseState state = store.State();
    std::string id = state.InstalledId();
    // The package's own content is never rolled back: nothing to record for it.
    begun_.reset();
    previousFailed_ = false;
    if (id.empty() && !core::File::Exists(RecordPath()))
        return std::nullopt;
    Record record = Load();
    if (record.release != id)
        record = {id, false, false, /*confirmed=*/id.empty(), 0};
    if (record.begun && !record.updating) {
        ++record.failures;
        previousFailed_ = true;
    }
    record.updating = false;
    std::optional<std::string> rolledBack;
    if (!record.confirmed && record.failures >= kFailuresBeforeRollback && state.canRollBack) {
        std::string restored =
            state.previous ? "release " + state.previous->version() : "the package's own content";
        rolledBack = store.RollBack();
        engine::EngineLog::Warning(
            "[HotUpdate] Release " + *rolledBack + " did not reach its main scene in " +
            std::to_string(record.failures) + " starts; rolled back to " + restored);
        // What was there before ran already; it is not judged again.
        record = {store.State().InstalledId(), false, false, true, 0};
    }
    record.begun = true;
    Save(record);
    begun_ = record.release;
    return rolledBack;
}

void StartRecords::Reached() {
    std::lock_guard lock(RecordLock());
    if (!begun_)
        return;
    Record record = Load();
    if (record.release == *begun_)
        Save({*begun_, false, record.updating, true, 0});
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
