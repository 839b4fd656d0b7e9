// ResourcePathMap: the bundle mapping, resource path key -> (bundle name, asset path).
//
// One table for both columns, so they always share one key set and a lookup finds both at
// once. Tuned for the start-up load of a whole mapping file and for the per-asset lookups
// after it: a bulk load adopts the file's text and the table views it, so nothing is copied
// per line; each slot of the open-addressing table holds a hash tag, the key's place in the
// text and its two values' offsets from it (they follow the key on its line), so a lookup
// reads one slot and one stretch of text. Keys compare exactly (ordinal, case-sensitive).
// Assigning to an existing key replaces both values and keeps its place; iteration is in
// first-insertion order. Not thread-safe; one owner.
//
//   ResourcePathMap map;
//   map.Assign("ui_root_login/panel", "resprefab_ui_login", "UI/Login/Panel.prefab");
//   if (auto found = map.Find("ui_root_login/panel")) found->bundle ...   // views into the map
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aot {

class ResourcePathMap {
  public:
    using Hash = std::uint64_t;
    struct Mapped {
        std::string_view bundle;
        std::string_view assetPath;
    };

    // The hash the map uses; a bulk load computes it ahead of the insert (see Prefetch).
    static Hash HashKey(std::string_view key) noexcept;

    // Stores copies of the three texts.
    void Assign(std::string_view key, std::string_view bundle, std::string_view assetPath);

    // Takes `text` over for good (until Clear) and returns a view of it at its new home, for
    // AssignAdopted. Its bytes never move again.
    std::string_view Adopt(std::string text);
    // Like Assign, without copying: the three views must lie in one text returned by Adopt,
    // the two values at or after the key, and `hash` must be HashKey(key). Throws
    // std::invalid_argument when the values lie before the key or 4 GiB or more after it, and
    // std::length_error past 2^31 entries.
    void AssignAdopted(std::string_view key, Hash hash, std::string_view bundle,
                       std::string_view assetPath);

    // Views stay valid until Clear.
    std::optional<Mapped> Find(std::string_view key) const { return Find(key, HashKey(key)); }
    std::optional<Mapped> Find(std::string_view key, Hash hash) const;
    bool ContainsKey(std::string_view key) const { return Find(key).has_value(); }

    std::size_t size() const { return order_.size(); }
    bool empty() const { return order_.empty(); }
    void Clear();
    // Room for `entries` more keys without regrowth.
    void Reserve(std::size_t entries);
    // Starts fetching the slot where a key of this hash goes, for a bulk load that inserts it
    // a few keys later. A hint only.
    void Prefetch(Hash hash) const {
        if (!slots_.empty())
            __builtin_prefetch(&slots_[hash & mask_], 1);
    }

    // Visits (key, bundle, asset path) in first-insertion order. `visit` must not modify the
    // map.
    template <class Visit>
    void ForEach(Visit&& visit) const {
        for (std::uint32_t at : order_) {
            const Slot& s = slots_[at];
            visit(s.key(), s.bundle(), s.assetPath());
        }
    }

    // Implementation.
  private:
    struct Slot {
        const char* keyData = nullptr;  // nullptr: an empty slot
        std::uint32_t tag = 0;          // the hash's high 32 bits
        std::uint32_t keySize = 0;
        std::uint32_t bundleOffset = 0, bundleSize = 0;  // from keyData
        std::uint32_t assetOffset = 0, assetSize = 0;
        std::string_view key() const { return {keyData, keySize}; }
        std::string_view bundle() const { return {keyData + bundleOffset, bundleSize}; }
        std::string_view assetPath() const { return {keyData + assetOffset, assetSize}; }
    };
    static Slot MakeSlot(std::string_view key, Hash hash, std::string_view bundle,
                         std::string_view assetPath);
    void Rehash(std::size_t slotCount);

    // Adopted and copied texts; each string lives on the heap on its own, so its bytes stay
    // put (short ones included) while the list grows.
    std::vector<std::unique_ptr<std::string>> texts_;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> order_;  // slot of each key, in first-insertion order
    std::size_t mask_ = 0;
};

}  // namespace aot
