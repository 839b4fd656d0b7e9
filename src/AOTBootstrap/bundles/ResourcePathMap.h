// ResourcePathMap: one column of the bundle mapping, resource path key -> text.
//
// A flat open-addressing hash table tuned for the start-up load of a whole mapping file and
// for the per-asset lookups after it: keys and values live in one character arena owned by the
// map, so a load of N lines makes a handful of allocations instead of 2N. Keys compare exactly
// (ordinal, case-sensitive). Assigning to an existing key replaces its value and keeps its
// place; iteration is in first-insertion order. Not thread-safe; one owner.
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
    // `hash` must be HashKey(key). `key` and `value` must not be views into this map.
    void Assign(std::string_view key, Hash hash, std::string_view value);

    // A view valid until the next Assign or Clear.
    std::optional<std::string_view> Find(std::string_view key) const {
        return Find(key, HashKey(key));
    }
    std::optional<std::string_view> Find(std::string_view key, Hash hash) const;
    bool ContainsKey(std::string_view key) const { return Find(key).has_value(); }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void Clear();
    // Room for `entries` keys and `chars` bytes of keys and values without regrowth.
    void Reserve(std::size_t entries, std::size_t chars);

    // Visits (key, value) in first-insertion order. `visit` must not modify the map.
    template <class Visit>
    void ForEach(Visit&& visit) const {
        for (const Entry& e : entries_)
            visit(text(e.keyAt, e.keyLength), text(e.valueAt, e.valueLength));
    }

    // Implementation.
  private:
    struct Entry {
        Hash hash;
        std::size_t keyAt, keyLength;
        std::size_t valueAt, valueLength;
    };

    std::string_view text(std::size_t at, std::size_t length) const {
        return std::string_view(chars_.data() + at, length);
    }
    std::size_t Append(std::string_view s);
    void Rehash(std::size_t slotCount);

    std::string chars_;
    std::vector<Entry> entries_;
    // Per slot: entry index + 1 in the low 32 bits (0 = empty), the hash's high 32 bits above,
    // so a probe rejects most strangers without touching the entry.
    std::vector<std::uint64_t> slots_;
    std::size_t mask_ = 0;
};

}  // namespace aot
