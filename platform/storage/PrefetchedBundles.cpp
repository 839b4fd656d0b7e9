/*
 * Bundles opened ahead of need wait here, by location, until a later open claims them. Open reads
 * an archive without holding the lock and then publishes the result; Take and Kept wait for an
 * open in progress, and Take hands the archive over if the file has not changed since. All of them
 * share items_ and generation_ under mutex_, and opened_ signals each change that can end a wait.
 */
#include "storage/PrefetchedBundles.h"

#include <sys/stat.h>

#include "storage/BundleLocation.h"

namespace storage {

PrefetchedBundles& PrefetchedBundles::Instance() {
    static PrefetchedBundles instance;
    return instance;
}

std::optional<PrefetchedBundles::FileStamp> PrefetchedBundles::StampOf(std::string_view location) {
    std::string file;
    try {
        file = BundleLocation::Parse(location).file;
    } catch (const LocationError&) {
        return std::nullopt;
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileStamp{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
                     st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::shared_ptr<BundleArchive> PrefetchedBundles::Open(std::string_view location) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // An entry in any state blocks another prefetch, so a bundle already taken is not read
        // again until Clear.
        if (items_.contains(location))
            return nullptr;
        items_.emplace(std::string(location), Item{});
        generation = generation_;
    }
    // Stamped before the read: a file that changes while it is read no longer matches then.
    std::optional<FileStamp> stamp = StampOf(location);
    std::shared_ptr<BundleArchive> archive;
    if (stamp) {
        try {
            archive = BundleArchive::Open(location);
        } catch (const std::exception&) {
            // The open that asks later meets the same fault and reports it.
        }
    }
    {
        std::lock_guard lock(mutex_);
        // A Clear during the read has raised the generation. An entry found now would belong to a
        // later Open, so this result goes to the caller alone.
        if (generation == generation_) {
            auto it = items_.find(location);
            if (it != items_.end()) {
                // A failed open ends as Taken, which releases the waiters with null.
                it->second.state = archive ? State::Kept : State::Taken;
                it->second.archive = archive;
                if (stamp)
                    it->second.stamp = *stamp;
            }
        }
    }
    opened_.notify_all();
    return archive;
}

std::shared_ptr<BundleArchive> PrefetchedBundles::TakeOrOpen(std::string_view location) {
    if (auto archive = Instance().Take(location))
        return archive;
    return BundleArchive::Open(location);
}

std::shared_ptr<BundleArchive> PrefetchedBundles::Take(std::string_view location) {
    std::unique_lock lock(mutex_);
    auto it = items_.find(location);
    if (it == items_.end()) {
        // Recorded although nothing was prefetched, so that a later Open of this location does
        // nothing.
        items_.emplace(std::string(location), Item{State::Taken, nullptr, {}});
        return nullptr;
    }
    Item* item = AwaitKept(lock, location);
    if (!item)
        return nullptr;
    std::shared_ptr<BundleArchive> archive = std::move(item->archive);
    // Copied because Clear may destroy the item once the lock is released for the file check.
    const FileStamp stamp = item->stamp;
    item->state = State::Taken;
    lock.unlock();
    if (StampOf(location) != stamp)
        return nullptr;  // the archive goes; the caller reads the file as it is now
    return archive;
}

std::shared_ptr<BundleArchive> PrefetchedBundles::Kept(std::string_view location) {
    std::unique_lock lock(mutex_);
    Item* item = AwaitKept(lock, location);
    return item ? item->archive : nullptr;
}

// Needs the lock held. Waiting releases it, so the predicate looks the entry up afresh on each
// wake; the returned pointer holds only until the caller unlocks.
PrefetchedBundles::Item* PrefetchedBundles::AwaitKept(std::unique_lock<std::mutex>& lock,
                                                      std::string_view location) {
    const std::uint64_t generation = generation_;
    auto it = items_.end();
    opened_.wait(lock, [&] {
        if (generation != generation_)
            return true;
        it = items_.find(location);
        return it == items_.end() || it->second.state != State::Opening;
    });
    if (generation != generation_ || it == items_.end() || it->second.state != State::Kept)
        return nullptr;
    return &it->second;
}

void PrefetchedBundles::Clear() {
    // Declared outside the locked block, so the archives are destroyed after the mutex is free.
    std::map<std::string, Item, std::less<>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(items_);
        ++generation_;
    }
    opened_.notify_all();
}

std::size_t PrefetchedBundles::size() const {
    std::lock_guard lock(mutex_);
    std::size_t kept = 0;
    for (const auto& [location, item] : items_)
        kept += item.state == State::Kept ? 1 : 0;
    return kept;
}

}  // namespace storage
