#include "AOTBootstrap/bundles/MappingFile.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace aot {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
bool IsAsciiSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The code point of a white-space character other than ASCII that `s` begins with, as its
// UTF-8 length; 0 when `s` does not begin with one.
std::size_t UnicodeSpaceAtFront(std::string_view s) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0))
        return 2;
    if (s.size() < 3)
        return 0;
    if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80)
        return 3;  // U+1680
    if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80)
        return 3;  // U+3000
    if (b(0) == 0xE2 && b(1) == 0x80 &&
        (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF) && b(2) >= 0x80)
        return 3;  // U+2000-200A, 2028, 2029, 202F
    if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F)
        return 3;  // U+205F
    return 0;
}

std::size_t UnicodeSpaceAtBack(std::string_view s) {
    for (std::size_t n : {std::size_t{2}, std::size_t{3}}) {
        if (s.size() >= n && UnicodeSpaceAtFront(s.substr(s.size() - n)) == n)
            return n;
    }
    return 0;
}

// Entries are inserted a few lines after they are parsed, so the index slots they go to are
// already on their way in by then: the index of a large mapping is larger than the caches.
class PipelinedInsert {
  public:
    explicit PipelinedInsert(ResourcePathMap& map) : map_(map) {}

    void Add(std::string_view key, std::string_view bundle, std::string_view assetPath) {
        ResourcePathMap::Hash hash = ResourcePathMap::HashKey(key);
        map_.Prefetch(hash);
        if (count_ == kDepth)
            InsertOldest();
        queue_[(head_ + count_) % kDepth] = {key, bundle, assetPath, hash};
        ++count_;
    }
    void Flush() {
        while (count_ > 0)
            InsertOldest();
    }

  private:
    static constexpr std::size_t kDepth = 16;
    struct Pending {
        std::string_view key, bundle, assetPath;
        ResourcePathMap::Hash hash = 0;
    };
    void InsertOldest() {
        const Pending& p = queue_[head_];
        map_.Assign(p.key, p.hash, p.bundle, p.assetPath);
        head_ = (head_ + 1) % kDepth;
        --count_;
    }

    ResourcePathMap& map_;
    Pending queue_[kDepth];
    std::size_t head_ = 0, count_ = 0;
};

// The first '|', CR or LF at or after `p`, or `end`: one pass finds a line's fields and its
// end together.
const char* NextDelimiter(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i bar = _mm_set1_epi8('|'), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = _mm_or_si128(
            _mm_cmpeq_epi8(v, bar), _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        if (const int mask = _mm_movemask_epi8(hit))
            return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    for (; p < end; ++p)
        if (*p == '|' || *p == '\r' || *p == '\n')
            return p;
    return end;
}

}  // namespace

std::string_view MappingFile::Trim(std::string_view text) {
    // Most fields begin and end with printable ASCII, which no white space starts or ends.
    auto plain = [](char c) {
        return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x80;
    };
    if (!text.empty() && plain(text.front()) && plain(text.back()))
        return text;
    for (;;) {
        if (!text.empty() && IsAsciiSpace(static_cast<unsigned char>(text.front()))) {
            text.remove_prefix(1);
        } else if (std::size_t n = UnicodeSpaceAtFront(text)) {
            text.remove_prefix(n);
        } else {
            break;
        }
    }
    for (;;) {
        if (!text.empty() && IsAsciiSpace(static_cast<unsigned char>(text.back()))) {
            text.remove_suffix(1);
        } else if (std::size_t n = UnicodeSpaceAtBack(text)) {
            text.remove_suffix(n);
        } else {
            break;
        }
    }
    return text;
}

std::size_t MappingFile::Parse(std::string_view text, ResourcePathMap& map) {
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    PipelinedInsert insert(map);
    std::size_t accepted = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* const start = p;
        std::string_view fields[3];
        std::size_t count = 0;
        const char* fieldStart = p;
        for (;;) {
            const char* hit = NextDelimiter(p, end);
            if (count < 3)
                fields[count++] =
                    std::string_view(fieldStart, static_cast<std::size_t>(hit - fieldStart));
            if (hit == end || *hit != '|') {
                p = hit == end ? end : hit + 1;
                break;
            }
            p = fieldStart = hit + 1;
        }
        if (*start == '#' || count < 3)
            continue;
        insert.Add(Trim(fields[0]), Trim(fields[1]), Trim(fields[2]));
        ++accepted;
    }
    insert.Flush();
    return accepted;
}

}  // namespace aot
