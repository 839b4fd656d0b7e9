// ResourcePathMap: the bundle mapping, resource path key -> (bundle name, asset path).
//
// One table for both columns, so they always share one key set and a lookup finds both at
// once. Tuned for the start-up load of a whole mapping file and for the per-asset lookups
// after it: a bulk load adopts the file's text and the values view it, so no value is copied
// per line. Each entry lives in one 64-byte bucket of an open-addressing table, its key
// inside it (unless too long), its values' places and sizes beside it, so a lookup of a
// random key reads a single cache line. Keys compare exactly (ordinal, case-sensitive).
// Assigning to an existing key replaces both values and keeps its place; iteration is in
// first-insertion order. Not thread-safe; one owner.
//
//   ResourcePathMap map;
//   map.Assign("ui_root_login/panel", "resprefab_ui_login", "UI/Login/Panel.prefab");
//   if (auto found = map.Find("ui_root_login/panel")) found->bundle ...   // views into the map
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

    // Stores copies of the three texts.
    void Assign(std::string_view key, std::string_view bundle, std::string_view assetPath);

    // Takes `text` over for good (until Clear) and returns a view of it at its new home, for
    // AssignAdopted. Its bytes never move again.
    std::string_view Adopt(std::string text);
    // Like Assign, without copying the values: the three views must lie in one text returned
    // by Adopt, the two values at or after the key, and `hash` must be HashKey(key). Throws
    // std::invalid_argument when the values lie before the key or 4 GiB or more after it, and
    // std::length_error past 2^31 entries.
    void AssignAdopted(std::string_view key, Hash hash, std::string_view bundle,
                       std::string_view assetPath);

    // Views stay valid until Clear.
    std::optional<Mapped> Find(std::string_view key) const { return Find(key, HashKey(key)); }
    std::optional<Mapped> Find(std::string_view key, Hash hash) const {
        const Bucket* b = FindBucket(key, hash);
        if (b == nullptr)
            return std::nullopt;
        return Mapped{{b->bundle, b->bundleSize}, {b->asset, b->assetSize}};
    }
    bool ContainsKey(std::string_view key) const { return ContainsKey(key, HashKey(key)); }
    bool ContainsKey(std::string_view key, Hash hash) const {
        return FindBucket(key, hash) != nullptr;
    }

    std::size_t size() const { return order_.size(); }
    bool empty() const { return order_.empty(); }
    void Clear();
    // Room for `entries` more keys without regrowth.
    void Reserve(std::size_t entries);
    // Starts fetching the bucket where a key of this hash goes, for a bulk load that inserts
    // it a few keys later. A hint only.
    void Prefetch(Hash hash) const {
        if (buckets_.size() != 0)
            __builtin_prefetch(BucketAt(hash & mask_), 1);
    }

    // Visits (key, bundle, asset path) in first-insertion order. `visit` must not modify the
    // map; the key views last until it next changes.
    template <class Visit>
    void ForEach(Visit&& visit) const {
        for (std::uint32_t at : order_) {
            const Bucket* b = BucketAt(at);
            visit(b->key(), std::string_view(b->bundle, b->bundleSize),
                  std::string_view(b->asset, b->assetSize));
        }
    }

    // Implementation.
  private:
    // A zero-filled block; large ones come straight from the kernel on huge-page-aligned
    // ground, so the table of a big mapping takes a few address-translation entries, not
    // thousands, where the system offers huge pages.
    class Block {
      public:
        Block() = default;
        explicit Block(std::size_t bytes);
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

    // One cache line per bucket, the key inside it when it fits: a lookup of a random key
    // reads one line and nothing else. A longer key stays in its text, which never moves.
    struct Bucket {
        static constexpr std::size_t kInlineKey = 36;
        const char* bundle;  // nullptr: an empty bucket
        const char* asset;
        std::uint32_t bundleSize;
        std::uint32_t assetSize;
        std::uint32_t keySize;
        char inlineKey[kInlineKey];  // the key, or else where it is
        const char* keyData() const {
            if (keySize <= kInlineKey)
                return inlineKey;
            const char* at;
            std::memcpy(&at, inlineKey, sizeof at);
            return at;
        }
        std::string_view key() const { return {keyData(), keySize}; }
    };
    static_assert(sizeof(Bucket) == 64);
    const Bucket* BucketAt(std::size_t i) const {
        return reinterpret_cast<const Bucket*>(buckets_.data()) + i;
    }
    Bucket* BucketAt(std::size_t i) { return reinterpret_cast<Bucket*>(buckets_.data()) + i; }
    // A large block is rounded up to whole huge pages, so its size is not the bucket count.
    std::size_t BucketCount() const { return buckets_.size() != 0 ? mask_ + 1 : 0; }
    const Bucket* FindBucket(std::string_view key, Hash hash) const;
    void Rehash(std::size_t bucketCount);

    // Adopted and copied texts; each string lives on the heap on its own, so its bytes stay
    // put (short ones included) while the list grows.
    std::vector<std::unique_ptr<std::string>> texts_;
    Block buckets_;
    std::vector<std::uint32_t> order_;  // bucket of each key, in first-insertion order
    std::size_t mask_ = 0;              // bucket count - 1
};

}  // namespace aot
