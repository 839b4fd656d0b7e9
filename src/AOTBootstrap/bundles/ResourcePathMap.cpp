#include "AOTBootstrap/bundles/ResourcePathMap.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace aot {
namespace {

constexpr std::uint64_t kMul1 = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kMul2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::size_t kMinSlots = 16;
// Slot positions are 32 bits and the table stays at most half full.
constexpr std::size_t kMaxSlots = std::size_t{1} << 32;
constexpr std::size_t kMaxEntries = kMaxSlots / 2;
constexpr std::uint64_t kMaxOffset = 0xFFFFFFFFull;

std::uint64_t Load64(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

std::uint32_t TagOf(ResourcePathMap::Hash hash) {
    return static_cast<std::uint32_t>(hash >> 32);
}

// Where `value` lies after `from`, checked to fit the slot's 32-bit fields.
std::uint32_t OffsetAfter(const char* from, std::string_view value) {
    auto base = reinterpret_cast<std::uintptr_t>(from);
    auto at = reinterpret_cast<std::uintptr_t>(value.data());
    if (at < base || at - base > kMaxOffset || value.size() > kMaxOffset - (at - base))
        throw std::invalid_argument("a mapped value must follow its key within 4 GiB");
    return static_cast<std::uint32_t>(at - base);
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

ResourcePathMap::Slot ResourcePathMap::MakeSlot(std::string_view key, Hash hash,
                                                std::string_view bundle,
                                                std::string_view assetPath) {
    if (key.size() > kMaxOffset)
        throw std::invalid_argument("a resource path key is longer than 4 GiB");
    Slot slot;
    // A slot's key pointer also marks it as used, so even an empty key needs a real one.
    slot.keyData = key.data() ? key.data() : bundle.data();
    if (slot.keyData == nullptr)
        throw std::invalid_argument("an adopted key has no place in a text");
    slot.tag = TagOf(hash);
    slot.keySize = static_cast<std::uint32_t>(key.size());
    slot.bundleOffset = OffsetAfter(slot.keyData, bundle);
    slot.bundleSize = static_cast<std::uint32_t>(bundle.size());
    slot.assetOffset = OffsetAfter(slot.keyData, assetPath);
    slot.assetSize = static_cast<std::uint32_t>(assetPath.size());
    return slot;
}

std::string_view ResourcePathMap::Adopt(std::string text) {
    texts_.push_back(std::make_unique<std::string>(std::move(text)));
    return *texts_.back();
}

void ResourcePathMap::Assign(std::string_view key, std::string_view bundle,
                             std::string_view assetPath) {
    std::string copy;
    copy.reserve(key.size() + bundle.size() + assetPath.size());
    copy.append(key).append(bundle).append(assetPath);
    std::string_view all = Adopt(std::move(copy));
    AssignAdopted(all.substr(0, key.size()), HashKey(key), all.substr(key.size(), bundle.size()),
                  all.substr(key.size() + bundle.size()));
}

void ResourcePathMap::AssignAdopted(std::string_view key, Hash hash, std::string_view bundle,
                                    std::string_view assetPath) {
    const Slot fresh = MakeSlot(key, hash, bundle, assetPath);
    if (order_.size() + 1 > (slots_.size() >> 1))
        Rehash(std::max(kMinSlots, slots_.size() * 2));
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
        Slot& slot = slots_[i];
        if (slot.keyData == nullptr) {
            slot = fresh;
            order_.push_back(static_cast<std::uint32_t>(i));
            return;
        }
        if (slot.tag == fresh.tag && slot.key() == key) {
            slot = fresh;
            return;
        }
    }
}

std::optional<ResourcePathMap::Mapped> ResourcePathMap::Find(std::string_view key,
                                                             Hash hash) const {
    if (order_.empty())
        return std::nullopt;
    const std::uint32_t tag = TagOf(hash);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
        const Slot& slot = slots_[i];
        if (slot.keyData == nullptr)
            return std::nullopt;
        if (slot.tag == tag && slot.key() == key)
            return Mapped{slot.bundle(), slot.assetPath()};
    }
}

void ResourcePathMap::Clear() {
    slots_.clear();
    order_.clear();
    texts_.clear();
    mask_ = 0;
}

void ResourcePathMap::Reserve(std::size_t entries) {
    std::size_t total = std::min(kMaxEntries, order_.size() + entries);
    order_.reserve(total);
    std::size_t slots = kMinSlots;
    while ((slots >> 1) < total)
        slots <<= 1;
    if (slots > slots_.size())
        Rehash(slots);
}

void ResourcePathMap::Rehash(std::size_t slotCount) {
    if (slotCount > kMaxSlots)
        throw std::length_error("resource path map is full");
    std::vector<Slot> old(slotCount);
    old.swap(slots_);
    mask_ = slotCount - 1;
    for (std::uint32_t& at : order_) {
        const Slot& slot = old[at];
        std::size_t i = HashKey(slot.key()) & mask_;
        while (slots_[i].keyData != nullptr)
            i = (i + 1) & mask_;
        slots_[i] = slot;
        at = static_cast<std::uint32_t>(i);
    }
}

}  // namespace aot
