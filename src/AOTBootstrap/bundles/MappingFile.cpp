#include "AOTBootstrap/bundles/MappingFile.h"

#include <algorithm>
#include <cstring>
#include <utility>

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

// Finds line ends left to right. The next LF is remembered across lines, so a text of CR
// endings only is not searched to its end once per line.
class LineEnds {
  public:
    explicit LineEnds(const char* end) : end_(end) {}
    const char* After(const char* p) {
        if (lf_ == nullptr || lf_ < p) {
            const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end_ - p));
            lf_ = hit ? static_cast<const char*>(hit) : end_;
        }
        const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(lf_ - p));
        return cr ? static_cast<const char*>(cr) : lf_;
    }

  private:
    const char* end_;
    const char* lf_ = nullptr;
};

}  // namespace

std::string_view MappingFile::Trim(std::string_view text) {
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
    LineEnds lineEnds(end);
    while (p < end) {
        const char* lineEnd = lineEnds.After(p);
        std::string_view line(p, static_cast<std::size_t>(lineEnd - p));
        p = lineEnd + 1;
        if (line.empty() || line.front() == '#')
            continue;

        std::string_view fields[3];
        std::size_t count = 0;
        std::string_view rest = line;
        while (count < 3) {
            std::size_t bar = rest.find('|');
            fields[count++] = rest.substr(0, bar);
            if (bar == std::string_view::npos)
                break;
            rest.remove_prefix(bar + 1);
        }
        if (count < 3)
            continue;

        insert.Add(Trim(fields[0]), Trim(fields[1]), Trim(fields[2]));
        ++accepted;
    }
    insert.Flush();
    return accepted;
}

}  // namespace aot
