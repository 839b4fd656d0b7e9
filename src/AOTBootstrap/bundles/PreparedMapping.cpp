/*
 * Reads a mapping out of a package ahead of time and hands the parsed map to one caller. The state
 * under mutex_ goes from Empty through Preparing to Ready and Taken, or straight to Taken, and
 * Clear sets it back to Empty from anywhere. Reading, parsing and stat calls run without the lock.
 * generation_ lets a running Prepare or a waiting Take notice that a Clear came in between.
 */
#include "AOTBootstrap/bundles/PreparedMapping.h"

#include <sys/stat.h>

#include <utility>

#include "AOTBootstrap/bundles/MappingFile.h"
#include "core/Trace.h"
#include "storage/BundleLocation.h"
#include "storage/ZipArchive.h"

namespace aot {

PreparedMapping& PreparedMapping::Instance() {
    static PreparedMapping instance;
    return instance;
}

std::optional<PreparedMapping::Stamp> PreparedMapping::StampOf(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return Stamp{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
                 st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

void PreparedMapping::Prepare(std::string_view location, std::uint64_t limitBytes) {
    storage::BundleLocation parsedLocation;
    try {
        parsedLocation = storage::BundleLocation::Parse(location);
    } catch (const std::exception&) {
        return;
    }
    if (!parsedLocation.inPackage())
        return;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Empty)
            return;
        state_ = State::Preparing;
        location_ = std::string(location);
        file_ = parsedLocation.file;
        generation = generation_;
    }
    core::TraceSpan span("mapping prepare", location);
    // Stamped before the read: a package that changes while it is read no longer matches then.
    const std::optional<Stamp> stamp = StampOf(parsedLocation.file);
    std::optional<Parsed> parsed;
    if (stamp) {
        try {
            auto package = storage::ZipArchive::OpenFile(parsedLocation.file);
            if (auto index = package->Find(parsedLocation.entry)) {
                const std::vector<std::uint8_t> bytes = package->Read(*index, limitBytes);
                if (!bytes.empty()) {
                    parsed.emplace();
                    parsed->count = MappingFile::Parse(
                        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                        parsed->map);
                }
            }
        } catch (const std::exception&) {
            parsed.reset();  // the load meets the same fault and reports it
        }
    }
    {
        std::lock_guard lock(mutex_);
        // After a Clear a second Prepare may already be running, so Preparing alone does not show
        // that the state is still this call's; the generation does.
        if (generation == generation_ && state_ == State::Preparing) {
            // A failed read ends as Taken, not Empty, so that no later Prepare tries again before
            // a Clear.
            state_ = parsed ? State::Ready : State::Taken;
            parsed_ = std::move(parsed);
            if (stamp)
                stamp_ = *stamp;
        }
    }
    // Needed after a failure too, as a waiting Take would otherwise sleep on.
    prepared_.notify_all();
}

std::optional<PreparedMapping::Parsed> PreparedMapping::Take(std::string_view location) {
    std::unique_lock lock(mutex_);
    if (state_ == State::Empty) {
        state_ = State::Taken;
        location_ = std::string(location);
        return std::nullopt;
    }
    const std::uint64_t generation = generation_;
    prepared_.wait(lock, [&] { return generation != generation_ || state_ != State::Preparing; });
    // A Take for another location leaves a Ready map in place for the location it was prepared
    // for.
    if (generation != generation_ || state_ != State::Ready || location_ != location)
        return std::nullopt;
    state_ = State::Taken;
    std::optional<Parsed> parsed = std::move(parsed_);
    parsed_.reset();
    const Stamp stamp = stamp_;
    const std::string file = file_;
    lock.unlock();
    // A package that is gone has no stamp, which also counts as a change. The state is already
    // Taken, so a mismatch drops the map for good.
    if (StampOf(file) != stamp)
        return std::nullopt;  // the caller reads the package as it is now
    return parsed;
}

void PreparedMapping::Clear() {
    // Declared outside the locked block so that a large map is freed after the mutex is released.
    std::optional<Parsed> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped = std::move(parsed_);
        parsed_.reset();
        state_ = State::Empty;
        location_.clear();
        file_.clear();
        ++generation_;
    }
    prepared_.notify_all();
}

}  // namespace aot
