// storage::NameIndex: names to their positions in a list the caller keeps, in one flat table.
//
// Open addressing over slots of a position and its name's hash: one allocation, no node per
// name, and a probe reads a name only when the hashes agree, so building it for a directory of
// tens of thousands of entries costs a pass over the names. The index holds no names: the
// caller's `name(context, position)` gives them, and must keep giving the same text while the
// index is used. The first position added under a name is the one found. Not thread-safe for
// writes; Find is safe from any thread once built.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace storage {

class NameIndex {
  public:
    using NameOf = std::string_view (*)(const void* context, std::uint32_t position);

    // Room for `count` names without regrowth (more may be added).
    NameIndex(std::size_t count, NameOf name, const void* context);

    // False (and nothing added) when the name is there already.
    bool Add(std::uint32_t position);
    // Adds positions [0, count) in order, as Add would one by one, in one pass that fetches
    // each slot a few names ahead of its insert. False when any name came twice (the first
    // position of it is the one kept).
    bool AddFirst(std::uint32_t count);
    std::optional<std::uint32_t> Find(std::string_view name) const;

    // Implementation.
  private:
    struct Slot {
        std::uint32_t position = 0;  // position + 1; 0 is empty
        std::uint32_t hash = 0;      // the name's hash, high half
    };
    static std::uint64_t Hash(std::string_view name);
    // The slot holding `name`, or the empty slot where it would go.
    std::size_t Probe(std::string_view name, std::uint64_t hash) const;
    void Grow(std::size_t count);

    NameOf name_;
    const void* context_;
    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

}  // namespace storage
