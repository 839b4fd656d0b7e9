// core::detail::RecentStacks: the last stacks one thread captured, by their call sites (private
// to core).
//
// A site captured again hands out the same frames without a lock or an allocation. An entry
// counts only in the epoch it was made in, and keeping one drops every entry of another epoch,
// whose frames it would keep alive for nothing. One per thread: not thread-safe.
//
//   thread_local RecentStacks recent;
//   auto frames = recent.Find(symboliser.Serial(), addresses, skip);   // null: not kept
//   if (!frames && (frames = symboliser.FramesOf(addresses, skip))) recent.Keep(addresses, skip,
//   frames);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/Symboliser.h"

namespace core::detail {

class RecentStacks {
  public:
    // The frames kept for these call sites and skip in the epoch `serial`; null when none are.
    std::shared_ptr<const Frames> Find(std::uint64_t serial,
                                       std::span<const std::uintptr_t> addresses, std::size_t skip);
    // Keeps `frames` (of these call sites and skip, made in their epoch).
    void Keep(std::span<const std::uintptr_t> addresses, std::size_t skip,
              std::shared_ptr<const Frames> frames);

    // Implementation.
  private:
    struct Entry {
        std::uint64_t serial = 0;
        std::size_t skip = 0;
        std::vector<std::uintptr_t> addresses;
        std::shared_ptr<const Frames> frames;
    };
    static constexpr std::size_t kEntries = 16;
    static std::size_t SlotOf(std::span<const std::uintptr_t> addresses, std::size_t skip);
    std::array<Entry, kEntries> entries_;
};

}  // namespace core::detail
