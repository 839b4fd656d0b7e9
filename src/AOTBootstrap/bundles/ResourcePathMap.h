// ResourcePathMap: one column of the bundle mapping, resource path key -> text.
//
// A flat open-addressing hash table tuned for the start-up load of a whole mapping file and
// for the per-asset lookups after it. Each entry is one record (lengths, key, value) in a
// single arena, and a slot holds only a hash tag and the record's offset: a load of N lines
// makes a handful of allocations instead of 2N, and a lookup touches one slot and one record.
// Keys compare exactly (ordinal, case-sensitive). Assigning to an existing key replaces its
// value and keeps its place; iteration is in first-insertion order. Not thread-safe; one owner.
//
//   ResourcePathMap map;
//   map.Assign("ui_root_login/panel", "resprefab_ui_login");
//   if (auto bundle = map.Find("ui_root_login/panel")) ...   // a view into the map
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aot {

class ResourcePathMap {
  public:
    using Hash = std::uint64_t;

    // The hash the map uses; callers that insert one key into several maps compute it once.
    static Hash HashKey(std::string_view key) noexcept;

    void Assign(std::string_view key, std::string_view value) { Assign(key, HashKey(key), value); }
    // `hash` must be HashKey(key); `key` and `value` must not view this map. Throws
    // std::length_error past 4 GiB of text.
    void Assign(std::string_view key, Hash hash, std::string_view value);

    // Views stay valid until the next Assign or Clear.
    std::optional<std::string_view> Find(std::string_view key) const {
        return Find(key, HashKey(key));
    }
    std::optional<std::string_view> Find(std::string_view key, Hash hash) const;
    bool ContainsKey(std::string_view key) const { return Find(key).has_value(); }

    std::size_t size() const { return order_.size(); }
    bool empty() const { return order_.empty(); }
    void Clear();
    // Room for `entries` more keys and `chars` more bytes of keys and values without regrowth.
    void Reserve(std::size_t entries, std::size_t chars);
    // Starts fetching the slot where a key of this hash goes, for a bulk load that inserts it
    // a few keys later. A hint only.
    void Prefetch(Hash hash) const {
        if (!slots_.empty())
            __builtin_prefetch(&slots_[hash & mask_], 1);
    }

    // Visits (key, value) in first-insertion order. `visit` must not modify the map.
    template <class Visit>
    void ForEach(Visit&& visit) const {
        for (std::uint32_t at : order_)
            visit(KeyAt(at), ValueAt(at));
    }

    // Implementation.
  private:
    // A record: key length, value length, index in order_ (each 32 bits), key bytes, value
    // bytes. A replaced value gets a new record; the old one stays as garbage until Clear.
    static constexpr std::size_t kHeader = 12;
    std::uint32_t Field(std::uint32_t at, int i) const;
    std::string_view KeyAt(std::uint32_t at) const {
        return {arena_.data() + at + kHeader, Field(at, 0)};
    }
    std::string_view ValueAt(std::uint32_t at) const {
        return {arena_.data() + at + kHeader + Field(at, 0), Field(at, 1)};
    }
    std::uint32_t AppendRecord(std::string_view key, std::string_view value, std::uint32_t order);
    void Rehash(std::size_t slotCount);

    std::vector<char> arena_;
    std::vector<std::uint32_t> order_;  // record of each key, in first-insertion order
    // Per slot: record offset + 1 in the low 32 bits (0 = empty), the hash's high 32 bits
    // above, so a probe rejects nearly every stranger without touching its record.
    std::vector<std::uint64_t> slots_;
    std::size_t mask_ = 0;
};

}  // namespace aot
