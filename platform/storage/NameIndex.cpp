#include "storage/NameIndex.h"

#include <bit>
#include <functional>

namespace storage {

NameIndex::NameIndex(std::size_t count, NameOf name, const void* context)
    : name_(name), context_(context), slots_(std::bit_ceil(count * 2 + 2)) {}

std::uint64_t NameIndex::Hash(std::string_view name) {
    return std::hash<std::string_view>{}(name);
}

std::size_t NameIndex::Probe(std::string_view name, std::uint64_t hash) const {
    const auto tag = std::uint32_t(hash >> 32);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const Slot& s = slots_[slot];
        if (s.position == 0 || (s.hash == tag && name_(context_, s.position - 1) == name))
            return slot;
    }
}

void NameIndex::Grow(std::size_t count) {
    while ((size_ + count) * 2 > slots_.size()) {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& kept : old) {
            if (kept.position == 0)
                continue;
            std::uint64_t hash = Hash(name_(context_, kept.position - 1));
            std::size_t slot = hash & mask;
            while (slots_[slot].position != 0)
                slot = (slot + 1) & mask;
            slots_[slot] = kept;
        }
    }
}

bool NameIndex::Add(std::uint32_t position) {
    Grow(1);
    std::string_view name = name_(context_, position);
    std::uint64_t hash = Hash(name);
    Slot& slot = slots_[Probe(name, hash)];
    if (slot.position != 0)
        return false;
    slot = {position + 1, std::uint32_t(hash >> 32)};
    ++size_;
    return true;
}

bool NameIndex::AddFirst(std::uint32_t count) {
    Grow(count);
    // Each name is hashed a few names ahead of its insert and its slot fetched then, so the
    // insert finds it in the cache instead of waiting on a miss per name in a table larger
    // than the cache. The hashes ahead sit in a small ring, not in an array per name: a fresh
    // array for tens of thousands of names costs a page fault per 512 of them.
    constexpr std::uint32_t kAhead = 8;
    const std::size_t mask = slots_.size() - 1;
    std::uint64_t ahead[kAhead];
    for (std::uint32_t i = 0; i < count && i < kAhead; ++i) {
        ahead[i] = Hash(name_(context_, i));
        __builtin_prefetch(&slots_[ahead[i] & mask], 1);
    }
    bool unique = true;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t hash = ahead[i % kAhead];
        if (i + kAhead < count) {
            std::uint64_t later = Hash(name_(context_, i + kAhead));
            ahead[i % kAhead] = later;
            __builtin_prefetch(&slots_[later & mask], 1);
        }
        Slot& slot = slots_[Probe(name_(context_, i), hash)];
        if (slot.position != 0) {
            unique = false;
            continue;
        }
        slot = {i + 1, std::uint32_t(hash >> 32)};
        ++size_;
    }
    return unique;
}

std::optional<std::uint32_t> NameIndex::Find(std::string_view name) const {
    const Slot& slot = slots_[Probe(name, Hash(name))];
    if (slot.position == 0)
        return std::nullopt;
    return slot.position - 1;
}

}  // namespace storage
