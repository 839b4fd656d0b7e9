#include "AOTBootstrap/bundles/ResourcePathMap.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace aot {
namespace {

constexpr std::uint64_t kMul1 = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kMul2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::size_t kMinSlots = 16;
constexpr std::uint64_t kLow = 0xFFFFFFFFull;
// Offsets are stored + 1 in 32 bits, so the arena stays below 4 GiB - 1.
constexpr std::size_t kMaxArena = 0xFFFFFFFEull;
constexpr std::size_t kMaxSlots = std::size_t{1} << 31;

std::uint64_t Load64(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace

ResourcePathMap::Hash ResourcePathMap::HashKey(std::string_view key) noexcept {
    const char* p = key.data();
    std::size_t n = key.size();
    std::uint64_t h = n * kMul1;
    while (n >= 8) {
        h = (h ^ Load64(p)) * kMul1;
        h ^= h >> 31;
        p += 8;
        n -= 8;
    }
    if (n > 0) {
        std::uint64_t tail = 0;
        std::memcpy(&tail, p, n);
        h = (h ^ tail) * kMul1;
    }
    h ^= h >> 32;
    h *= kMul2;
    h ^= h >> 29;
    return h;
}

std::uint32_t ResourcePathMap::Field(std::uint32_t at, int i) const {
    std::uint32_t v;
    std::memcpy(&v, arena_.data() + at + 4 * i, 4);
    return v;
}

std::uint32_t ResourcePathMap::AppendRecord(std::string_view key, std::string_view value,
                                            std::uint32_t order) {
    std::size_t at = arena_.size();
    if (key.size() + value.size() > kMaxArena - kHeader - at)
        throw std::length_error("resource path map holds at most 4 GiB of text");
    std::uint32_t header[3] = {static_cast<std::uint32_t>(key.size()),
                               static_cast<std::uint32_t>(value.size()), order};
    const char* h = reinterpret_cast<const char*>(header);
    arena_.insert(arena_.end(), h, h + kHeader);
    arena_.insert(arena_.end(), key.begin(), key.end());
    arena_.insert(arena_.end(), value.begin(), value.end());
    return static_cast<std::uint32_t>(at);
}

void ResourcePathMap::Assign(std::string_view key, Hash hash, std::string_view value) {
    if (order_.size() + 1 > (slots_.size() >> 1))
        Rehash(std::max(kMinSlots, slots_.size() * 2));
    const std::uint64_t tag = hash & ~kLow;
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
        std::uint64_t slot = slots_[i];
        if (slot == 0) {
            std::uint32_t at = AppendRecord(key, value, static_cast<std::uint32_t>(order_.size()));
            order_.push_back(at);
            slots_[i] = tag | (std::uint64_t{at} + 1);
            return;
        }
        if ((slot & ~kLow) != tag)
            continue;
        std::uint32_t old = static_cast<std::uint32_t>((slot & kLow) - 1);
        if (KeyAt(old) != key)
            continue;
        std::uint32_t order = Field(old, 2);
        std::uint32_t at = AppendRecord(key, value, order);
        order_[order] = at;
        slots_[i] = tag | (std::uint64_t{at} + 1);
        return;
    }
}

std::optional<std::string_view> ResourcePathMap::Find(std::string_view key, Hash hash) const {
    if (order_.empty())
        return std::nullopt;
    const std::uint64_t tag = hash & ~kLow;
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
        std::uint64_t slot = slots_[i];
        if (slot == 0)
            return std::nullopt;
        if ((slot & ~kLow) != tag)
            continue;
        std::uint32_t at = static_cast<std::uint32_t>((slot & kLow) - 1);
        if (KeyAt(at) == key)
            return ValueAt(at);
    }
}

void ResourcePathMap::Clear() {
    arena_.clear();
    order_.clear();
    slots_.clear();
    mask_ = 0;
}

void ResourcePathMap::Reserve(std::size_t entries, std::size_t chars) {
    std::size_t total = order_.size() + entries;
    arena_.reserve(std::min(kMaxArena, arena_.size() + chars + entries * kHeader));
    order_.reserve(total);
    std::size_t slots = kMinSlots;
    while ((slots >> 1) < total && slots < kMaxSlots)
        slots <<= 1;
    if (slots > slots_.size())
        Rehash(slots);
}

void ResourcePathMap::Rehash(std::size_t slotCount) {
    if (slotCount > kMaxSlots)
        throw std::length_error("resource path map is full");
    slots_.assign(slotCount, 0);
    mask_ = slotCount - 1;
    for (std::uint32_t at : order_) {
        Hash hash = HashKey(KeyAt(at));
        std::size_t i = hash & mask_;
        while (slots_[i] != 0)
            i = (i + 1) & mask_;
        slots_[i] = (hash & ~kLow) | (std::uint64_t{at} + 1);
    }
}

}  // namespace aot
