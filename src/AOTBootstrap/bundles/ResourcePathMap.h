// ResourcePathMap: the bundle mapping, resource path key -> (bundle name, asset path).
//
// One table for both columns, so they always share one key set and a lookup finds both at
// once. Sized for mappings of a million lines: each entry is one packed record (its lengths,
// its bundle's number, the key and the asset path, back to back) in an arena that only grows,
// and the hash index holds 8 bytes per slot (part of the hash and the record's place), so a
// look-up reads one index line and one record. A key that its asset path holds (the build
// pipeline's "Assets/Res/" + key + ".prefab") is stored once, as a part of it. Bundle names are
// stored once each, however many entries name them, and the distinct bundle names are kept in order
// as entries arrive. An empty map allocates nothing. Keys compare exactly (ordinal,
// case-sensitive). Assigning to an existing key replaces both values and keeps its place; iteration
// is in first-insertion order. Not thread-safe; one owner.
//
//   ResourcePathMap map;
//   map.Assign("ui_root_login/panel", "resprefab_ui_login", "UI/Login/Panel.prefab");
//   if (auto found = map.Find("ui_root_login/panel")) found->bundle ...   // views into the map
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace aot {

class ResourcePathMap {
  public:
    using Hash = std::uint64_t;
    struct Mapped {
        std::string_view bundle;
        std::string_view assetPath;
    };

    ResourcePathMap() = default;
    ResourcePathMap(const ResourcePathMap&) = delete;
    ResourcePathMap& operator=(const ResourcePathMap&) = delete;
    ResourcePathMap(ResourcePathMap&&) noexcept = default;
    ResourcePathMap& operator=(ResourcePathMap&&) noexcept = default;

    // The hash the map uses; a bulk load computes it ahead of the insert (see Prefetch).
    static Hash HashKey(std::string_view key) noexcept;

    // Stores copies of the three texts. Throws std::length_error once the entries' texts pass
    // 4 GiB in all.
    void Assign(std::string_view key, std::string_view bundle, std::string_view assetPath) {
        Assign(key, HashKey(key), bundle, assetPath);
    }
    // The same with `hash` == HashKey(key) computed by the caller.
    void Assign(std::string_view key, Hash hash, std::string_view bundle,
                std::string_view assetPath);

    // Views stay valid until Clear.
    std::optional<Mapped> Find(std::string_view key) const { return Find(key, HashKey(key)); }
    std::optional<Mapped> Find(std::string_view key, Hash hash) const;
    bool ContainsKey(std::string_view key) const { return ContainsKey(key, HashKey(key)); }
    bool ContainsKey(std::string_view key, Hash hash) const {
        return FindRecord(key, hash) != nullptr;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void Clear();
    // Room for `entries` more keys in the index without regrowth.
    void Reserve(std::size_t entries);
    // Starts fetching the index slot where a key of this hash goes, for a bulk load that
    // inserts it a few keys later. A hint only.
    void Prefetch(Hash hash) const {
        if (capacity_ != 0)
            __builtin_prefetch(&slots_[SlotOf(Tag(hash))], 1);
    }

    // The distinct bundle names of the entries, each once, in the order in which they first
    // occur among the entries (in first-insertion order, with replaced values). Costs the
    // number of distinct names, not of entries, unless replacements moved a name's first
    // entry. The views last until Clear.
    std::vector<std::string_view> DistinctBundles() const;

    // Bytes the map holds on the heap, for its owner's accounting.
    std::size_t HeldBytes() const;

    // Visits (key, bundle, asset path) in first-insertion order. `visit` must not modify the
    // map.
    template <class Visit>
    void ForEach(Visit&& visit) const {
        ForEachEntry([&](std::uint32_t, const Record& r) {
            visit(r.key(), BundleName(r.bundle), r.asset());
        });
    }

    // Implementation.
  private:
    // Record flags, in the low bits of its first byte.
    static constexpr unsigned kReplaced = 1;     // a later record holds this key's values
    static constexpr unsigned kReplacement = 2;  // holds the values of an earlier record's key
    static constexpr unsigned kKeyInAsset = 4;   // the key is stored as a part of the asset path
    struct Record {
        std::size_t keySize = 0, assetSize = 0, size = 0;
        std::uint32_t bundle = 0;
        unsigned flags = 0;
        std::uint32_t original = 0;  // a replacement's original record
        const char* keyData = nullptr;
        const char* assetData = nullptr;
        std::string_view key() const { return {keyData, keySize}; }
        std::string_view asset() const { return {assetData, assetSize}; }
    };
    // Decode inline, and the helpers that only the library's source calls hidden: GCC neither
    // inlines nor calls directly an exported function that another library could interpose,
    // and an insert makes several such calls per line.
    //
    // Layout: varint(key size << 3 | flags), varint(asset size), varint(bundle number), the
    // original's place (4 bytes, replacements only), then either the key and the asset path
    // or, when the asset path holds the key, the key's offset in it (a varint) and the asset
    // path.
    static Record Decode(const char* at) {
        Record r;
        const char* p = at;
        const std::uint64_t first = GetVarint(p);
        r.flags = static_cast<unsigned>(first & 7);
        r.keySize = static_cast<std::size_t>(first >> 3);
        r.assetSize = static_cast<std::size_t>(GetVarint(p));
        r.bundle = static_cast<std::uint32_t>(GetVarint(p));
        if (r.flags & kReplacement) {
            std::memcpy(&r.original, p, sizeof r.original);
            p += sizeof r.original;
        }
        if (r.flags & kKeyInAsset) {
            const std::size_t offset = static_cast<std::size_t>(GetVarint(p));
            r.assetData = p;
            r.keyData = p + offset;
            r.size = static_cast<std::size_t>(p - at) + r.assetSize;
        } else {
            r.keyData = p;
            r.assetData = p + r.keySize;
            r.size = static_cast<std::size_t>(p - at) + r.keySize + r.assetSize;
        }
        return r;
    }
    static std::uint64_t GetVarint(const char*& p) {
        std::uint64_t v = static_cast<unsigned char>(*p++);
        if (v < 0x80)
            return v;
        v &= 0x7F;
        for (unsigned shift = 7;; shift += 7) {
            const std::uint64_t b = static_cast<unsigned char>(*p++);
            v |= (b & 0x7F) << shift;
            if (b < 0x80)
                return v;
        }
    }
    [[gnu::visibility("hidden")]] static std::optional<std::size_t> KeyOffsetIn(
        std::string_view key, std::string_view assetPath);
    // Visits (place of the key's first record, its current record) in first-insertion order.
    template <class Visit>
    void ForEachEntry(Visit&& visit) const {
        for (const Chunk& chunk : chunks_) {
            for (std::uint32_t at = 0; at < chunk.used;) {
                const std::uint32_t ref = chunk.firstRef + at;
                Record r = Decode(chunk.data.data() + at);
                at += static_cast<std::uint32_t>(r.size);
                if (r.flags & kReplacement)
                    continue;
                if (r.flags & kReplaced)
                    r = Decode(RecordAt(replaced_.at(ref)));
                visit(ref, r);
            }
        }
    }

    static std::uint32_t Tag(Hash hash) { return static_cast<std::uint32_t>(hash >> 32); }
    std::size_t SlotOf(std::uint32_t tag) const {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(tag) * capacity_) >> 32);
    }
    const char* RecordAt(std::uint32_t ref) const {
        return reinterpret_cast<const char*>(unitBase_[ref >> kUnitBits] + ref);
    }
    char* RecordAt(std::uint32_t ref) {
        return reinterpret_cast<char*>(unitBase_[ref >> kUnitBits] + ref);
    }
    std::string_view BundleName(std::uint32_t id) const { return bundles_[id].name; }
    // The slot holding the key, or null.
    const std::uint64_t* FindSlot(std::string_view key, Hash hash) const;
    const char* FindRecord(std::string_view key, Hash hash) const {
        const std::uint64_t* slot = FindSlot(key, hash);
        return slot ? RecordAt(static_cast<std::uint32_t>(*slot) - 1) : nullptr;
    }
    [[gnu::visibility("hidden")]] std::uint32_t InternBundle(std::string_view name);
    [[gnu::visibility("hidden")]] std::uint32_t AppendRecord(std::string_view key,
                                                             std::uint32_t bundle,
                                                             std::string_view assetPath,
                                                             unsigned flags,
                                                             std::uint32_t original);
    [[gnu::visibility("hidden")]] char* Allocate(std::size_t bytes, std::uint32_t& ref);
    [[gnu::visibility("hidden")]] void Rehash(std::size_t capacity);
    [[gnu::visibility("hidden")]] void CountBundle(std::uint32_t id, std::uint32_t entryRef);

    // A zero-filled block; large ones come straight from the kernel on huge-page-aligned
    // ground, so a big mapping takes a few address-translation entries, not thousands, where
    // the system offers huge pages.
    class Block {
      public:
        Block() = default;
        // `populate`: take all its pages now.
        Block(std::size_t bytes, bool populate);
        Block(Block&& other) noexcept { swap(other); }
        Block& operator=(Block&& other) noexcept {
            Block(std::move(other)).swap(*this);
            return *this;
        }
        ~Block();
        char* data() { return data_; }
        const char* data() const { return data_; }
        std::size_t size() const { return size_; }
        void swap(Block& other) noexcept {
            std::swap(data_, other.data_);
            std::swap(size_, other.size_);
            std::swap(mapped_, other.mapped_);
        }

      private:
        char* data_ = nullptr;
        std::size_t size_ = 0;
        std::size_t mapped_ = 0;  // bytes of the kernel mapping; 0: from the heap
    };

    // The arena: chunks at fixed places in a 32-bit space of records, each starting on a unit
    // boundary, so a record's place decodes with one table read.
    static constexpr unsigned kUnitBits = 16;
    struct Chunk {
        Block data;
        std::uint32_t firstRef = 0;
        std::uint32_t size = 0;
        std::uint32_t used = 0;
    };
    std::vector<Chunk> chunks_;
    std::vector<std::uintptr_t> unitBase_;  // per unit: its chunk's address less its first ref
    std::uint64_t nextRef_ = 0;

    // Index slots: tag << 32 | (record place + 1); 0 is an empty slot.
    Block slotBlock_;
    std::uint64_t* slots_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;

    struct Bundle {
        std::string_view name;       // in nameBlocks_
        std::uint32_t entries = 0;   // entries that name it now
        std::uint32_t firstRef = 0;  // place of the first of them, in insertion order
    };
    // Mutable: a look at the distinct names may first bring their order up to date.
    mutable std::vector<Bundle> bundles_;  // by number
    // The names, back to back in blocks that never move: a mapping may name thousands of
    // bundles, and one allocation per name was most of what a new name cost.
    [[gnu::visibility("hidden")]] std::string_view StoreName(std::string_view name);
    std::vector<Block> nameBlocks_;
    std::size_t nameUsed_ = 0;  // bytes taken of the last name block
    Block bundleSlotBlock_;
    std::uint64_t* bundleSlots_ = nullptr;  // tag << 32 | (number + 1); 0: empty
    std::size_t bundleCapacity_ = 0;
    // Original record -> the record holding its key's current values.
    std::unordered_map<std::uint32_t, std::uint32_t> replaced_;
    // Whether replacements may have moved a name's first entry, or reordered the names.
    mutable bool bundleOrderStale_ = false;
    mutable bool bundleOrderChanged_ = false;
    // The names seen last, by a cheap slot of their own (number + 1; 0: none): a mapping's
    // lines name few bundles in turn, so most lines are interned without a hash. Room for
    // hundreds of names in turn: with 256 slots, a third of 97 alternating names shared one,
    // and every line of theirs paid for the hashed look-up.
    static constexpr unsigned kRecentBits = 10;
    [[gnu::visibility("hidden")]] static std::size_t RecentSlot(std::string_view name);
    std::uint32_t recent_[1u << kRecentBits] = {};
};

}  // namespace aot
