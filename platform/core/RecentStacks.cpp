/*
 * A small cache of resolved frames, in which a stack's addresses and skip count choose one slot.
 * Find answers only on a full match, including the epoch's serial, and otherwise gives null; Keep
 * overwrites whatever its slot held, so two stacks sharing a slot displace each other.
 */
#include "core/RecentStacks.h"

#include <algorithm>
#include <utility>

namespace core::detail {

std::shared_ptr<const Frames> RecentStacks::Find(std::uint64_t serial,
                                                 std::span<const std::uintptr_t> addresses,
                                                 std::size_t skip) {
    Entry& entry = entries_[SlotOf(addresses, skip)];
    if (entry.serial != serial || entry.skip != skip ||
        !std::equal(addresses.begin(), addresses.end(), entry.addresses.begin(),
                    entry.addresses.end()))
        return nullptr;
    return entry.frames;
}

void RecentStacks::Keep(std::span<const std::uintptr_t> addresses, std::size_t skip,
                        std::shared_ptr<const Frames> frames) {
    // `frames` and its epoch must not be null; the serial is read before `frames` is moved away.
    const std::uint64_t serial = frames->epoch->serial;
    // What another epoch left here would keep its frames alive for nothing.
    for (Entry& entry : entries_) {
        if (entry.serial != serial)
            entry = {};
    }
    Entry& entry = entries_[SlotOf(addresses, skip)];
    entry.serial = serial;
    entry.skip = skip;
    entry.addresses.assign(addresses.begin(), addresses.end());
    entry.frames = std::move(frames);
}

std::size_t RecentStacks::SlotOf(std::span<const std::uintptr_t> addresses, std::size_t skip) {
    // A few addresses tell sites apart; Find compares them all.
    std::uint64_t hash = addresses.size() * 0x9E3779B97F4A7C15ull ^ skip;
    // An empty span has no front or back to read, so its hash rests on size and skip alone.
    if (!addresses.empty())
        hash ^=
            addresses.front() ^ (addresses[addresses.size() / 2] << 7) ^ (addresses.back() << 13);
    hash *= 0x100000001B3ull;
    // Folds the high bits down so that they too affect the remainder.
    return static_cast<std::size_t>(hash ^ (hash >> 29)) % kEntries;
}

}  // namespace core::detail
