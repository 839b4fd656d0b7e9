#include "AOTBootstrap/bundles/ResourcePathMap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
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
constexpr std::size_t kMinBuckets = 16;
// Bucket positions are 32 bits and the table stays at most half full.
constexpr std::size_t kMaxBuckets = std::size_t{1} << 32;
constexpr std::size_t kMaxEntries = kMaxBuckets / 2;
constexpr std::uint64_t kMaxOffset = 0xFFFFFFFFull;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Smaller blocks come from the heap, where the sanitizers watch their edges.
constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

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

// Checks that `value` lies after `from` within the 32-bit reach the map has always allowed.
void CheckFollows(const char* from, std::string_view value) {
    auto base = reinterpret_cast<std::uintptr_t>(from);
    auto at = reinterpret_cast<std::uintptr_t>(value.data());
    if (at < base || at - base > kMaxOffset || value.size() > kMaxOffset - (at - base))
        throw std::invalid_argument("a mapped value must follow its key within 4 GiB");
}

}  // namespace

// ---- Block ----

ResourcePathMap::Block::Block(std::size_t bytes) {
    if (bytes == 0)
        return;
    if (bytes < kMappedFrom) {
        data_ = static_cast<char*>(std::calloc(bytes, 1));
        if (data_ == nullptr)
            throw std::bad_alloc();
        size_ = bytes;
        return;
    }
    // Over-reserve by a huge page and trim, so the block starts on a huge-page boundary.
    std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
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
    // Hints; without them the block still works. A table fills its pages at random, so all
    // of them are taken at once rather than one fault at a time.
#ifdef MADV_HUGEPAGE
    ::madvise(data_, rounded, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    ::madvise(data_, rounded, MADV_POPULATE_WRITE);
#endif
    size_ = rounded;
    mapped_ = rounded;
}

ResourcePathMap::Block::~Block() {
    if (mapped_ != 0)
        ::munmap(data_, mapped_);
    else
        std::free(data_);
}

// ---- The map ----

ResourcePathMap::Hash ResourcePathMap::HashKey(std::string_view key) noexcept {
    const char* p = key.data();
    std::size_t n = key.size();
    std::uint64_t acc = n * kMul1;
    std::uint64_t salt = kMul2;
    std::uint64_t a = 0, b = 0;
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
        a = byte(0) << 16 | byte(n >> 1) << 8 | byte(n - 1);
    }
    acc += Mix(a ^ salt, b ^ (salt + kMul3));
    return Mix(acc ^ kMul4, acc ^ kMul5);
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
    if (key.size() > kMaxOffset)
        throw std::invalid_argument("a resource path key is longer than 4 GiB");
    const char* base = key.data() ? key.data() : bundle.data();
    if (base == nullptr)
        throw std::invalid_argument("an adopted key has no place in a text");
    CheckFollows(base, bundle);
    CheckFollows(base, assetPath);

    if (order_.size() + 1 > BucketCount() / 2)
        Rehash(std::max(kMinBuckets, BucketCount() * 2));
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
        Bucket* b = BucketAt(i);
        const bool fresh = b->bundle == nullptr;
        if (!fresh &&
            !(b->keySize == key.size() && SameBytes(b->keyData(), key.data(), key.size())))
            continue;
        if (fresh) {
            order_.push_back(static_cast<std::uint32_t>(i));
            b->keySize = static_cast<std::uint32_t>(key.size());
            if (key.size() <= Bucket::kInlineKey) {
                if (!key.empty())
                    std::memcpy(b->inlineKey, key.data(), key.size());
            } else {
                const char* at = key.data();
                std::memcpy(b->inlineKey, &at, sizeof at);
            }
        }
        // Checked to lie at or after a real place, so a filled bucket never reads as empty.
        b->bundle = bundle.data();
        b->asset = assetPath.data();
        b->bundleSize = static_cast<std::uint32_t>(bundle.size());
        b->assetSize = static_cast<std::uint32_t>(assetPath.size());
        return;
    }
}

const ResourcePathMap::Bucket* ResourcePathMap::FindBucket(std::string_view key, Hash hash) const {
    if (order_.empty())
        return nullptr;
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
        const Bucket* b = BucketAt(i);
        if (b->bundle == nullptr)
            return nullptr;
        if (b->keySize == key.size() && SameBytes(b->keyData(), key.data(), key.size()))
            return b;
    }
}

void ResourcePathMap::Clear() {
    buckets_ = Block();
    order_.clear();
    texts_.clear();
    mask_ = 0;
}

void ResourcePathMap::Reserve(std::size_t entries) {
    std::size_t total = std::min(kMaxEntries, order_.size() + std::min(entries, kMaxEntries));
    order_.reserve(total);
    std::size_t slots = kMinBuckets;
    while ((slots >> 1) < total)
        slots <<= 1;
    if (slots > BucketCount())
        Rehash(slots);
}

void ResourcePathMap::Rehash(std::size_t bucketCount) {
    if (bucketCount > kMaxBuckets)
        throw std::length_error("resource path map is full");
    Block old(bucketCount * sizeof(Bucket));
    old.swap(buckets_);
    mask_ = bucketCount - 1;
    const Bucket* from = reinterpret_cast<const Bucket*>(old.data());
    for (std::uint32_t& at : order_) {
        const Bucket& b = from[at];
        std::size_t i = HashKey(b.key()) & mask_;
        while (BucketAt(i)->bundle != nullptr)
            i = (i + 1) & mask_;
        std::memcpy(BucketAt(i), &b, sizeof b);
        at = static_cast<std::uint32_t>(i);
    }
}

}  // namespace aot
