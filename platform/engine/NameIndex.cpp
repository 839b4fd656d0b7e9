#include "engine/NameIndex.h"

#include <bit>

namespace engine {

NameIndex::NameIndex(std::size_t count, NameOf name)
    : name_(std::move(name)), slots_(std::bit_ceil(count * 2 + 2), 0) {}

bool NameIndex::Add(std::uint32_t position) {
    if ((size_ + 1) * 2 > slots_.size()) {
        std::vector<std::uint32_t> old(slots_.size() * 2, 0);
        old.swap(slots_);
        size_ = 0;
        for (std::uint32_t kept : old)
            if (kept != 0)
                Add(kept - 1);
    }
    std::string_view name = name_(position);
    for (std::size_t slot = Slot(name);; slot = (slot + 1) & (slots_.size() - 1)) {
        if (slots_[slot] == 0) {
            slots_[slot] = position + 1;
            ++size_;
            return true;
        }
        if (name_(slots_[slot] - 1) == name)
            return false;
    }
}

std::optional<std::uint32_t> NameIndex::Find(std::string_view name) const {
    for (std::size_t slot = Slot(name);; slot = (slot + 1) & (slots_.size() - 1)) {
        if (slots_[slot] == 0)
            return std::nullopt;
        if (name_(slots_[slot] - 1) == name)
            return slots_[slot] - 1;
    }
}

}  // namespace engine
