// storage::PrefetchedBundles: bundle archives opened ahead of the open that will ask for them.
//
// Open() reads a bundle's directory and manifest (a whole BundleArchive::Open) and keeps the
// archive here, by location; Take() hands it to the open that asks for that location later.
// A kept archive is no loaded bundle: only the caller of Take decides what becomes of it;
// Kept() shows it without taking it, so that a worker may read assets ahead on it.
// Take gives the archive only while its file keeps the device, inode, size and modification
// time it had before it was read; a changed file is read again by the caller. A failed Open
// keeps nothing, so the later open runs itself and fails as it would have. Each location is
// opened ahead at most once until Clear(): a Take that comes before its Open leaves a mark
// that makes the Open a no-op. Every member is thread-safe; Take waits only for an Open that
// is running on another thread.
//
//   storage::PrefetchedBundles::Instance().Open(location);        // a worker, early
//   auto archive = storage::PrefetchedBundles::TakeOrOpen(location);
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "storage/BundleArchive.h"

namespace storage {

class PrefetchedBundles {
  public:
    static PrefetchedBundles& Instance();

    // Opens `location` and keeps its archive, which it returns too (so the caller may read
    // assets ahead on it, see BundleArchive::Preread); none and nothing done for a location
    // already opened, being opened or asked for since the last Clear, or a bad bundle.
    std::shared_ptr<BundleArchive> Open(std::string_view location);
    // The kept archive of `location`, or none (never opened ahead, failed, or its file
    // changed since); waits for an Open of it that is running.
    std::shared_ptr<BundleArchive> Take(std::string_view location);
    // The kept archive of `location`, which stays kept (the caller may read assets ahead on
    // it, for the open that takes it); none when none is. Waits for an Open of it that is
    // running.
    std::shared_ptr<BundleArchive> Kept(std::string_view location);
    // Take, else a fresh BundleArchive::Open (which throws as it does).
    static std::shared_ptr<BundleArchive> TakeOrOpen(std::string_view location);
    // Drops every kept archive and every mark.
    void Clear();
    // Archives kept now (tests and benches).
    std::size_t size() const;

    // Implementation.
  private:
    struct FileStamp {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t mtimeSec = 0, mtimeNsec = 0;
        bool operator==(const FileStamp&) const = default;
    };
    static std::optional<FileStamp> StampOf(std::string_view location);

    enum class State { Opening, Kept, Taken };
    struct Item {
        State state = State::Opening;
        std::shared_ptr<BundleArchive> archive;
        FileStamp stamp;
    };

    mutable std::mutex mutex_;
    std::condition_variable opened_;
    std::map<std::string, Item, std::less<>> items_;
    std::uint64_t generation_ = 0;  // counts Clears: an Open running across one keeps nothing

    // Waits while `location` is being opened; its kept item, or none when there is none or a
    // Clear() came meanwhile. `lock` holds mutex_.
    Item* AwaitKept(std::unique_lock<std::mutex>& lock, std::string_view location);
};

}  // namespace storage
