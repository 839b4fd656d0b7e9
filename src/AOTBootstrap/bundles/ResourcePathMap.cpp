#include "AOTBootstrap/bundles/ResourcePathMap.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace aot {
namespace {

constexpr std::uint64_t kMul1 = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kMul2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::size_t kMinSlots = 16;
constexpr std::uint64_t kIndexMask = 0xFFFFFFFFull;

std::uint64_t Load64(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

std::uint64_t Mix(std::uint64_t h) {
    h ^= h >> 32;
    h *= kMul2;
    h ^= h >> 29;
    return h;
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
    return Mix(h);
}

std::size_t ResourcePathMap::Append(std::string_view s) {
    std::size_t at = chars_.size();
    chars_.append(s);
    return at;
}

void ResourcePathMap::Assign(std::string_view key, Hash hash, std::string_view value) {
    if (entries_.size() + 1 > (slots_.size() >> 1))
        Rehash(std::max(kMinSlots, slots_.size() * 2));
    const std::uint64_t tag = hash & ~kIndexMask;
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
        std::uint64_t slot = slots_[i];
        if (slot == 0) {
            if (entries_.size() >= kIndexMask)
                throw std::length_error("resource path map is full");
            std::size_t keyAt = Append(key);
            std::size_t valueAt = Append(value);
            entries_.push_back({hash, keyAt, key.size(), valueAt, value.size()});
            slots_[i] = tag | entries_.size();
            return;
        }
        if ((slot & ~kIndexMask) != tag)
            continue;
        Entry& e = entries_[(slot & kIndexMask) - 1];
        if (e.hash == hash && text(e.keyAt, e.keyLength) == key) {
            // A replaced value's old bytes stay in the arena until Clear; duplicates are rare.
            if (value.size() <= e.valueLength) {
                std::memmove(chars_.data() + e.valueAt, value.data(), value.size());
            } else {
                e.valueAt = Append(value);
            }
            e.valueLength = value.size();
            return;
        }
    }
}

std::optional<std::string_view> ResourcePathMap::Find(std::string_view key, Hash hash) const {
    if (entries_.empty())
        return std::nullopt;
    const std::uint64_t tag = hash & ~kIndexMask;
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
        std::uint64_t slot = slots_[i];
        if (slot == 0)
            return std::nullopt;
        if ((slot & ~kIndexMask) != tag)
            continue;
        const Entry& e = entries_[(slot & kIndexMask) - 1];
        if (e.hash == hash && text(e.keyAt, e.keyLength) == key)
            return text(e.valueAt, e.valueLength);
    }
}

void ResourcePathMap::Clear() {
    chars_.clear();
    entries_.clear();
    slots_.clear();
    mask_ = 0;
}

void ResourcePathMap::Reserve(std::size_t entries, std::size_t chars) {
    chars_.reserve(chars);
    entries_.reserve(entries);
    std::size_t slots = kMinSlots;
    while ((slots >> 1) < entries)
        slots <<= 1;
    if (slots > slots_.size())
        Rehash(slots);
}

void ResourcePathMap::Rehash(std::size_t slotCount) {
    slots_.assign(slotCount, 0);
    mask_ = slotCount - 1;
    for (std::size_t index = 0; index < entries_.size(); ++index) {
        Hash hash = entries_[index].hash;
        std::size_t i = hash & mask_;
        while (slots_[i] != 0)
            i = (i + 1) & mask_;
        slots_[i] = (hash & ~kIndexMask) | (index + 1);
    }
}

}  // namespace aot
