// engine::NameIndex: names to their positions in a list the caller keeps, in one flat table.
//
// Open addressing over 32-bit slots: one allocation, no node per name, so building it for a
// directory of tens of thousands of entries costs a pass over the names. The index holds no
// names: the caller's `name(position)` gives them, and must keep giving the same text while
// the index is used. The first position added under a name is the one found. Not
// thread-safe for writes; Find is safe from any thread once built.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace engine {

class NameIndex {
  public:
    using NameOf = std::function<std::string_view(std::uint32_t)>;

    // Room for `count` names without regrowth (more may be added).
    NameIndex(std::size_t count, NameOf name);

    // False (and nothing added) when the name is there already.
    bool Add(std::uint32_t position);
    std::optional<std::uint32_t> Find(std::string_view name) const;

  private:
    std::size_t Slot(std::string_view name) const {
        return std::hash<std::string_view>{}(name) & (slots_.size() - 1);
    }

    NameOf name_;
    std::vector<std::uint32_t> slots_;  // position + 1; 0 is empty
    std::size_t size_ = 0;
};

}  // namespace engine
