/*
 * Maps resource paths to a bundle name and an asset path, packed as records into append-only
 * chunks. An open-addressed table of 64-bit slots holds a hash tag in the high half and a record's
 * 32-bit ref plus one in the low half; zero means empty. Assign interns the bundle name to a
 * number, appends a record and points the slot at it, and lookups decode a record only when its
 * tag matches. Replacing a key appends a second record that refers back to the first, so the key
 * keeps its place in the bundle order.
 */
#include "AOTBootstrap/bundles/ResourcePathMap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace aot {
namespace {

constexpr std::uint64_t kMul1 = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kMul2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kMul3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kMul4 = 0xD6E8FEB86659FD93ull;
constexpr std::uint64_t kMul5 = 0xA0761D6478BD642Full;
constexpr std::size_t kMinSlots = 16;
constexpr std::size_t kMaxEntries = std::size_t{1} << 31;
// Places are 32 bits and slots store place + 1.
constexpr std::uint64_t kRefLimit = 0xFFFFFFFFull;
constexpr std::size_t kFirstChunk = std::size_t{4} << 10;
constexpr std::size_t kLargestChunk = std::size_t{2} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kFirstNameBlock = 1024;
constexpr std::size_t kLargestNameBlock = std::size_t{64} << 10;
// Smaller blocks come from the heap, where the sanitizers watch their edges.
constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

// memcpy allows a read at any alignment, which the overlapping tail reads need. Eight bytes must
// be readable at the pointer.
std::uint64_t Load64(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

std::uint64_t Load32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The folded 128-bit product: independent for each 16 bytes, so a key's chunks multiply side
// by side instead of one after another.
__extension__ typedef unsigned __int128 Wide;
std::uint64_t Mix(std::uint64_t a, std::uint64_t b) {
    Wide r = static_cast<Wide>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

// Keys are short; whole words with an overlapping last one beat a library call here.
bool SameBytes(const char* a, const char* b, std::size_t n) {
    if (n >= 8) {
        // With n = 11 the loop compares bytes 0 to 7 and the last load bytes 3 to 10; with n = 8
        // the loop does not run and the last load covers everything.
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            if (Load64(a + i) != Load64(b + i))
                return false;
        }
        return Load64(a + n - 8) == Load64(b + n - 8);
    }
    if (n >= 4)
        return Load32(a) == Load32(b) && Load32(a + n - 4) == Load32(b + n - 4);
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

// Writes seven bits a byte, lowest first, with the high bit set while more bytes follow: 300
// becomes 0xAC 0x02. Returns the position after the last byte.
char* PutVarint(char* out, std::uint64_t v) {
    while (v >= 0x80) {
        *out++ = static_cast<char>(v | 0x80);
        v >>= 7;
    }
    *out++ = static_cast<char>(v);
    return out;
}

// Must agree with PutVarint, as AppendRecord allocates exactly this much before it writes: 127
// takes one byte, 128 takes two.
std::size_t VarintSize(std::uint64_t v) {
    std::size_t n = 1;
    for (; v >= 0x80; v >>= 7)
        ++n;
    return n;
}

}  // namespace

// ---- Block ----

ResourcePathMap::Block::Block(std::size_t bytes, bool populate) {
    if (bytes == 0)
        return;
    if (bytes < kMappedFrom) {
        // Zeroed memory is required, because a zero slot means empty in both hash tables; an
        // anonymous mapping is zero from the start.
        data_ = static_cast<char*>(std::calloc(bytes, 1));
        if (data_ == nullptr)
            throw std::bad_alloc();
        size_ = bytes;
        return;
    }
    // Over-reserve by a huge page and trim, so the block starts on a huge-page boundary.
    std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    // For 3 MiB, rounded is 4 MiB and span 6 MiB. If the mapping starts 1 MiB past a boundary, 1
    // MiB is cut from the front and 1 MiB from the end.
    std::size_t span = rounded + kHugePage;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    auto start = reinterpret_cast<std::uintptr_t>(raw);
    auto aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
    if (aligned > start)
        ::munmap(raw, aligned - start);
    if (std::size_t tail = span - (aligned - start) - rounded)
        ::munmap(reinterpret_cast<void*>(aligned + rounded), tail);
    data_ = reinterpret_cast<char*>(aligned);
    // Hints; without them the block still works. An index fills its pages at random, so all
    // of them are taken at once rather than one fault at a time.
#ifdef MADV_HUGEPAGE
    ::madvise(data_, rounded, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    if (populate)
        ::madvise(data_, rounded, MADV_POPULATE_WRITE);
#endif
    // Reporting the rounded size lets Allocate use the whole block: a chunk asked for at 1 MiB is
    // mapped and offers 2 MiB.
    size_ = rounded;
    mapped_ = rounded;
}

ResourcePathMap::Block::~Block() {
    // A non-zero mapped_ marks memory that came from mmap and must go back to it with its rounded
    // length.
    if (mapped_ != 0)
        ::munmap(data_, mapped_);
    else
        std::free(data_);
}

// ---- The map ----

namespace {

// HashKey's body, which the library's own calls inline.
ResourcePathMap::Hash HashOf(std::string_view key) {
    const char* p = key.data();
    std::size_t n = key.size();
    std::uint64_t acc = n * kMul1;
    std::uint64_t salt = kMul2;
    std::uint64_t a = 0, b = 0;
    // For 40 bytes the loop mixes bytes 0 to 15 and 16 to 31, and the two loads after it take 24
    // to 39. The salt moves on with each chunk, since a plain sum would not notice two chunks
    // changing places.
    if (n > 16) {
        const char* last = p + n - 16;
        for (; p < last; p += 16, salt += kMul1)
            acc += Mix(Load64(p) ^ salt, Load64(p + 8) ^ (salt + kMul3));
        // The last 16 bytes overlap the chunk before them; the length in `acc` keeps keys
        // apart, and the tail needs no branches on how long it is.
        a = Load64(last);
        b = Load64(last + 8);
    } else if (n > 8) {
        a = Load64(p);
        b = Load64(p + n - 8);
    } else if (n >= 4) {
        a = Load32(p);
        b = Load32(p + n - 4);
    } else if (n > 0) {
        auto byte = [&](std::size_t i) {
            return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i]));
        };
        // For n = 2 the offsets are 0, 1, 1 and for n = 3 they are 0, 1, 2. "a" and "aa" give the
        // same value here and differ only by the length in acc.
        a = byte(0) << 16 | byte(n >> 1) << 8 | byte(n - 1);
    }
    acc += Mix(a ^ salt, b ^ (salt + kMul3));
    return Mix(acc ^ kMul4, acc ^ kMul5);
}

}  // namespace

ResourcePathMap::Hash ResourcePathMap::HashKey(std::string_view key) noexcept {
    return HashOf(key);
}

// Where the asset path holds the key, as build pipelines write it ("Assets/Res/" + key +
// ".prefab", key + ".prefab"), so the key need not be stored twice.
std::optional<std::size_t> ResourcePathMap::KeyOffsetIn(std::string_view key,
                                                        std::string_view assetPath) {
    // The size check also keeps the subtraction for the last comparison from wrapping below zero.
    if (key.empty() || assetPath.size() < key.size())
        return std::nullopt;
    auto at = [&](std::size_t offset) {
        return SameBytes(assetPath.data() + offset, key.data(), key.size());
    };
    // Before the extension first: the common shape.
    const std::size_t dot = assetPath.rfind('.');
    // For the key "ui/a" in "Assets/ui/a.prefab" the last dot is at 11, so the key is compared at
    // 7 and found. Only this place, the start and the end are tried; a key that lies elsewhere in
    // the path is stored on its own.
    if (dot != std::string_view::npos && dot >= key.size() && at(dot - key.size()))
        return dot - key.size();
    if (at(0))
        return 0;
    if (at(assetPath.size() - key.size()))
        return assetPath.size() - key.size();
    return std::nullopt;
}

// Hands out consecutive bytes for one record together with its ref. Refs only grow until the map
// is cleared, so comparing two of them tells which record came first. A record never spans chunks;
// the rest of a chunk that is too short for it stays unused.
char* ResourcePathMap::Allocate(std::size_t bytes, std::uint32_t& ref) {
    if (!chunks_.empty()) {
        Chunk& last = chunks_.back();
        if (last.size - last.used >= bytes) {
            ref = last.firstRef + last.used;
            char* at = last.data.data() + last.used;
            last.used += static_cast<std::uint32_t>(bytes);
            return at;
        }
    }
    const std::size_t grown = chunks_.empty()
                                  ? kFirstChunk
                                  : std::min<std::size_t>(chunks_.back().size * 2, kLargestChunk);
    Block block(std::max(grown, bytes), false);
    const std::size_t size = block.size();
    constexpr std::uint64_t unit = std::uint64_t{1} << kUnitBits;
    // Each chunk starts on a unit boundary of the ref space, so a unit belongs to one chunk and
    // unitBase_ can be indexed by a ref's high bits.
    const std::uint64_t first = (nextRef_ + unit - 1) & ~(unit - 1);
    // The highest ref is thus 0xFFFFFFFE, and the ref + 1 kept in a slot still fits 32 bits.
    if (first + size > kRefLimit)
        throw std::length_error("resource path map is full (4 GiB of entries)");
    Chunk chunk;
    chunk.data = std::move(block);
    chunk.firstRef = static_cast<std::uint32_t>(first);
    chunk.size = static_cast<std::uint32_t>(size);
    chunk.used = static_cast<std::uint32_t>(bytes);
    // The address less the first ref, so that adding a ref gives its record's address without a
    // search for the chunk. The unsigned subtraction may wrap; the addition wraps back.
    const auto base = reinterpret_cast<std::uintptr_t>(chunk.data.data()) - chunk.firstRef;
    const std::size_t lastUnit = static_cast<std::size_t>((first + size - 1) >> kUnitBits);
    // Done first so that push_back need not grow the vector once unitBase_ and nextRef_ have
    // changed.
    chunks_.reserve(chunks_.size() + 1);
    unitBase_.resize(lastUnit + 1, 0);
    for (std::size_t u = static_cast<std::size_t>(first >> kUnitBits); u <= lastUnit; ++u)
        unitBase_[u] = base;
    nextRef_ = first + size;
    ref = chunk.firstRef;
    char* at = chunk.data.data();
    chunks_.push_back(std::move(chunk));
    return at;
}

// Writes key size with flags, asset path size, bundle number, the original's ref for a
// replacement, the key or its offset in the asset path, and last the asset path. Decode has to
// follow the same order.
std::uint32_t ResourcePathMap::AppendRecord(std::string_view key, std::uint32_t bundle,
                                            std::string_view assetPath, unsigned flags,
                                            std::uint32_t original) {
    if (key.size() > kRefLimit || assetPath.size() > kRefLimit)
        throw std::length_error("resource path map is full (4 GiB of entries)");
    const std::optional<std::size_t> offset = KeyOffsetIn(key, assetPath);
    if (offset)
        flags |= kKeyInAsset;
    // The flags take the low three bits and so lie in the first varint byte, which lets Assign set
    // kReplaced later without changing the record's length.
    const std::uint64_t first = static_cast<std::uint64_t>(key.size()) << 3 | flags;
    // "ui/a" in "Assets/ui/a.prefab" with bundle 5 takes 1 + 1 + 1 + 1 + 18 = 22 bytes; with the
    // key written out it would take 25.
    const std::size_t bytes = VarintSize(first) + VarintSize(assetPath.size()) +
                              VarintSize(bundle) + (flags & kReplacement ? 4 : 0) +
                              (offset ? VarintSize(*offset) : key.size()) + assetPath.size();
    std::uint32_t ref = 0;
    char* p = Allocate(bytes, ref);
    p = PutVarint(p, first);
    p = PutVarint(p, assetPath.size());
    p = PutVarint(p, bundle);
    if (flags & kReplacement) {
        std::memcpy(p, &original, sizeof original);
        p += sizeof original;
    }
    if (offset) {
        p = PutVarint(p, *offset);
    } else if (!key.empty()) {
        std::memcpy(p, key.data(), key.size());
        p += key.size();
    }
    if (!assetPath.empty())
        std::memcpy(p, assetPath.data(), assetPath.size());
    return ref;
}

// A few multiplies on the name's ends: cheaper than its hash, and enough to keep the few
// names that alternate in a mapping apart.
std::size_t ResourcePathMap::RecentSlot(std::string_view name) {
    std::uint64_t ends = name.size();
    if (name.size() >= 8) {
        ends ^= Load64(name.data() + name.size() - 8) * kMul1;
        ends ^= Load64(name.data()) * kMul3;
    } else {
        for (char c : name)
            ends = (ends << 8) ^ static_cast<unsigned char>(c);
        ends *= kMul1;
    }
    // Names that share a slot only push each other out of recent_. InternBundle compares the full
    // name, so a clash costs time but never gives a wrong number.
    return static_cast<std::size_t>((ends * kMul2) >> (64 - kRecentBits));
}

// Returns the number of a bundle name, giving a new name the next one. The recent_ slot is tried
// first, so a run of entries from one bundle skips the hash and the probe.
std::uint32_t ResourcePathMap::InternBundle(std::string_view name) {
    auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && SameBytes(a.data(), b.data(), b.size());
    };
    const std::size_t recent = RecentSlot(name);
    if (const std::uint32_t known = recent_[recent];
        known != 0 && same(bundles_[known - 1].name, name))
        return known - 1;
    // The table stays at most half full, so a probe ends at an empty slot: 16 slots take eight
    // names and the ninth doubles them. The capacity must remain a power of two for the mask to
    // work.
    if ((bundles_.size() + 1) * 2 > bundleCapacity_) {
        const std::size_t capacity = std::max<std::size_t>(16, bundleCapacity_ * 2);
        Block block(capacity * sizeof(std::uint64_t), true);
        auto* slots = reinterpret_cast<std::uint64_t*>(block.data());
        // The names are distinct, so they go to the first free slot without being compared.
        for (std::size_t id = 0; id < bundles_.size(); ++id) {
            const Hash hash = HashOf(bundles_[id].name);
            std::size_t i = hash & (capacity - 1);
            while (slots[i] != 0)
                i = (i + 1) & (capacity - 1);
            slots[i] = static_cast<std::uint64_t>(Tag(hash)) << 32 | (id + 1);
        }
        bundleSlotBlock_ = std::move(block);
        bundleSlots_ = slots;
        bundleCapacity_ = capacity;
    }
    const Hash hash = HashOf(name);
    for (std::size_t i = hash & (bundleCapacity_ - 1);; i = (i + 1) & (bundleCapacity_ - 1)) {
        const std::uint64_t s = bundleSlots_[i];
        std::uint32_t id = static_cast<std::uint32_t>(s) - 1;
        if (s == 0) {
            bundles_.push_back(Bundle{StoreName(name)});
            id = static_cast<std::uint32_t>(bundles_.size() - 1);
            bundleSlots_[i] = static_cast<std::uint64_t>(Tag(hash)) << 32 | (id + 1ull);
        } else if (static_cast<std::uint32_t>(s >> 32) != Tag(hash) ||
                   !same(bundles_[id].name, name)) {
            continue;
        }
        recent_[recent] = id + 1;
        return id;
    }
}

// Copies the name to storage that stays put, since bundles_ keeps a view of it. With 1000 of 1024
// bytes used, a 30-byte name opens a new block of 2048.
std::string_view ResourcePathMap::StoreName(std::string_view name) {
    if (name.empty())
        return {};
    if (nameBlocks_.empty() || nameBlocks_.back().size() - nameUsed_ < name.size()) {
        const std::size_t grown = nameBlocks_.empty()
                                      ? kFirstNameBlock
                                      : std::min(nameBlocks_.back().size() * 2, kLargestNameBlock);
        nameBlocks_.emplace_back(std::max(grown, name.size()), false);
        nameUsed_ = 0;
    }
    char* at = nameBlocks_.back().data() + nameUsed_;
    std::memcpy(at, name.data(), name.size());
    nameUsed_ += name.size();
    return {at, name.size()};
}

// Keeps firstRef at the lowest ref among the bundle's entries, which DistinctBundles sorts by. A
// count rising from zero overwrites it, because the old value belonged to entries that have left.
void ResourcePathMap::CountBundle(std::uint32_t id, std::uint32_t entryRef) {
    Bundle& b = bundles_[id];
    if (b.entries++ == 0 || entryRef < b.firstRef)
        b.firstRef = entryRef;
}

void ResourcePathMap::Assign(std::string_view key, Hash hash, std::string_view bundle,
                             std::string_view assetPath) {
    // At most four fifths of the slots are used, so a probe always meets an empty one: 16 slots
    // hold 12 keys, and the 13th doubles them as 65 > 64. It must come before the probe because it
    // moves slots.
    if ((size_ + 1) * 5 > capacity_ * 4)
        Rehash(std::max(kMinSlots, capacity_ * 2));
    // One probe finds the key or the empty slot it goes to.
    const std::uint32_t tag = Tag(hash);
    std::size_t i = SlotOf(tag);
    for (; slots_[i] != 0; i = i + 1 == capacity_ ? 0 : i + 1) {
        if (static_cast<std::uint32_t>(slots_[i] >> 32) != tag)
            continue;
        const std::uint32_t current = static_cast<std::uint32_t>(slots_[i]) - 1;
        const Record old = Decode(RecordAt(current));
        if (old.keySize != key.size() || !SameBytes(old.keyData, key.data(), key.size()))
            continue;
        // A key first stored at ref 0 and replaced at 40 and then 90 reads its original, 0, from
        // the record at 40. So replaced_[0] goes from 40 to 90 and no chain of replacements builds
        // up.
        const std::uint32_t original = (old.flags & kReplacement) ? old.original : current;
        const std::uint32_t id = InternBundle(bundle);
        const std::uint32_t ref = AppendRecord(key, id, assetPath, kReplacement, original);
        *RecordAt(original) |= static_cast<char>(kReplaced);
        replaced_[original] = ref;
        slots_[i] = static_cast<std::uint64_t>(tag) << 32 | (ref + 1ull);
        if (id != old.bundle) {
            // The names may now stand in another order than their numbers.
            bundleOrderChanged_ = true;
            // A bundle left without entries needs no repair, since DistinctBundles skips it. One
            // that lost its first entry but keeps others needs a walk to find the new first, which
            // is put off until the order is asked for.
            Bundle& was = bundles_[old.bundle];
            if (--was.entries != 0 && was.firstRef == original)
                bundleOrderStale_ = true;
            CountBundle(id, original);
        }
        return;
    }
    if (size_ >= kMaxEntries)
        throw std::length_error("resource path map is full (2^31 keys)");
    // The slot is filled only once the record exists, so an exception from either call leaves the
    // key absent. A bundle interned by then has no entries and is not listed.
    const std::uint32_t id = InternBundle(bundle);
    const std::uint32_t ref = AppendRecord(key, id, assetPath, 0, 0);
    slots_[i] = static_cast<std::uint64_t>(tag) << 32 | (ref + 1ull);
    ++size_;
    CountBundle(id, ref);
}

// Returns the slot that holds the key, or nullptr. The pointer is good until the next Rehash.
const std::uint64_t* ResourcePathMap::FindSlot(std::string_view key, Hash hash) const {
    // A map without entries may have no slots at all, so it must not reach the probe.
    if (size_ == 0)
        return nullptr;
    const std::uint32_t tag = Tag(hash);
    for (std::size_t i = SlotOf(tag);;) {
        const std::uint64_t s = slots_[i];
        if (s == 0)
            return nullptr;
        if (static_cast<std::uint32_t>(s >> 32) == tag) {
            const Record r = Decode(RecordAt(static_cast<std::uint32_t>(s) - 1));
            if (r.keySize == key.size() && SameBytes(r.keyData, key.data(), key.size()))
                return &slots_[i];
        }
        if (++i == capacity_)
            i = 0;
    }
}

// An absent key gives nullopt, while an entry with an empty bundle name or asset path still gives
// a Mapped.
std::optional<ResourcePathMap::Mapped> ResourcePathMap::Find(std::string_view key,
                                                             Hash hash) const {
    const char* at = FindRecord(key, hash);
    if (at == nullptr)
        return std::nullopt;
    const Record r = Decode(at);
    return Mapped{BundleName(r.bundle), r.asset()};
}

// Lists the bundles that still have entries, by the place of their first entry. Although const, it
// may update firstRef and the order flags, so calls on one map must not overlap. The views point
// into the map's name storage.
std::vector<std::string_view> ResourcePathMap::DistinctBundles() const {
    if (bundleOrderStale_) {
        for (Bundle& b : bundles_)
            b.firstRef = 0xFFFFFFFFu;
        ForEachEntry([&](std::uint32_t ref, const Record& r) {
            Bundle& b = bundles_[r.bundle];
            b.firstRef = std::min(b.firstRef, ref);
        });
        bundleOrderStale_ = false;
        bundleOrderChanged_ = true;
    }
    std::vector<std::uint32_t> ids;
    ids.reserve(bundles_.size());
    for (std::uint32_t id = 0; id < bundles_.size(); ++id) {
        if (bundles_[id].entries != 0)
            ids.push_back(id);
    }
    // Numbers follow first sight, so they are in order until an entry changes bundle. After a to
    // X, b to Y, then a to Z, the numbers are 0, 1 and 2, but Z holds the earliest entry and X
    // none: the result is Z, Y.
    if (bundleOrderChanged_) {
        std::sort(ids.begin(), ids.end(), [&](std::uint32_t a, std::uint32_t b) {
            return bundles_[a].firstRef < bundles_[b].firstRef;
        });
    }
    std::vector<std::string_view> names;
    names.reserve(ids.size());
    for (std::uint32_t id : ids)
        names.push_back(bundles_[id].name);
    return names;
}

// Counts what is reserved, unused chunk and block ends included, not what is filled.
std::size_t ResourcePathMap::HeldBytes() const {
    std::size_t bytes =
        capacity_ * sizeof(std::uint64_t) + bundleCapacity_ * sizeof(std::uint64_t) +
        unitBase_.capacity() * sizeof(std::uintptr_t) + chunks_.capacity() * sizeof(Chunk);
    for (const Chunk& chunk : chunks_)
        bytes += chunk.size;
    bytes += bundles_.capacity() * sizeof(Bundle) + nameBlocks_.capacity() * sizeof(Block);
    for (const Block& block : nameBlocks_)
        bytes += block.size();
    // A node and a bucket per replaced key.
    if (!replaced_.empty())
        bytes +=
            replaced_.size() * (sizeof(void*) * 2 + 8) + replaced_.bucket_count() * sizeof(void*);
    return bytes;
}

// Refs, bundle numbers and recent_ mean nothing without the records and names behind them, so
// everything goes at once. Views into the map end here.
void ResourcePathMap::Clear() {
    *this = ResourcePathMap();
}

void ResourcePathMap::Reserve(std::size_t entries) {
    // Capping entries first keeps the sum from overflowing. On an empty map 100 entries lead to
    // 128 slots, as 500 exceeds 64 * 4 but not 128 * 4.
    const std::size_t total = std::min(kMaxEntries, size_ + std::min(entries, kMaxEntries));
    if (total == 0)
        return;
    std::size_t capacity = std::max(kMinSlots, capacity_);
    while (total * 5 > capacity * 4)
        capacity *= 2;
    if (capacity > capacity_)
        Rehash(capacity);
}

// Slots are placed in the order of their tags, so the old table is read, and the new one
// written, front to back.
void ResourcePathMap::Rehash(std::size_t capacity) {
    // Allocated before any member changes, so a failure leaves the map as it was.
    Block oldBlock(capacity * sizeof(std::uint64_t), true);
    // After the swap oldBlock owns the old slots until the method returns, which keeps them
    // readable in the loop.
    oldBlock.swap(slotBlock_);
    const std::uint64_t* old = slots_;
    slots_ = reinterpret_cast<std::uint64_t*>(slotBlock_.data());
    const std::size_t oldCapacity = capacity_;
    // SlotOf takes only the tag, so the new capacity has to be in place before the loop calls it.
    capacity_ = capacity;
    for (std::size_t j = 0; j < oldCapacity; ++j) {
        const std::uint64_t s = old[j];
        if (s == 0)
            continue;
        // The tag in the slot is enough to place it, so no key is read or hashed again.
        std::size_t i = SlotOf(static_cast<std::uint32_t>(s >> 32));
        while (slots_[i] != 0) {
            if (++i == capacity_)
                i = 0;
        }
        slots_[i] = s;
    }
}

}  // namespace aot
