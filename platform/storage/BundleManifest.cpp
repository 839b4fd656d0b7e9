/*
 * Reads and writes the JSON manifest that lists a bundle's assets. A parse moves the text into a
 * shared Storage, runs ManifestReader over it once to fill a ManifestFields, and only then checks
 * those fields in ParseKept. ManifestReader picks out the members that matter and pulls their
 * values from ManifestJson, the cursor over the bytes. Asset paths are views into the Storage's
 * text or, when they held an escape, into its deque of decoded strings, so a manifest must carry
 * its Storage along. Add fills the same deque, and ToJson writes asset entries in the compact form
 * that ToolAsset reads.
 */
#include "storage/BundleManifest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/File.h"
#include "storage/NameIndex.h"

namespace storage {
namespace {

constexpr std::string_view kFormat = "aotbundle";

struct TypeName {
    AssetType type;
    std::string_view name;
};
// Both name lookups read this table, so a new AssetType needs a row here. Without one
// AssetTypeName would write it as "TextAsset", and the next parse would read it back as that type.
constexpr TypeName kTypeNames[] = {
    {AssetType::TextAsset, "TextAsset"}, {AssetType::GameObject, "GameObject"},
    {AssetType::Texture2D, "Texture2D"}, {AssetType::Shader, "Shader"},
    {AssetType::Scene, "Scene"},
};

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A reader for the manifest's JSON that keeps only the fields the manifest has: one pass, no
// tree, strings decoded straight into their fields. Faults throw JsonFault; nesting deeper
// than the limit throws JsonTooDeep.
struct JsonFault {};
struct JsonTooDeep {};

class ManifestJson {
  public:
    explicit ManifestJson(std::string_view text)
        : p_(text.data()), end_(text.data() + text.size()) {}

    void SkipSpace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }
    bool AtEnd() {
        SkipSpace();
        return p_ == end_;
    }
    // Looks without consuming. Running out of text is a fault here, so a truncated manifest ends
    // in JsonFault and not in a read past end_.
    char Peek() {
        SkipSpace();
        if (p_ == end_)
            throw JsonFault{};
        return *p_;
    }
    // Skips blanks even when it returns false. At the end of the text it throws instead of
    // returning false, so the end itself has to be tested with AtEnd.
    bool Take(char c) {
        if (Peek() != c)
            return false;
        ++p_;
        return true;
    }
    void Expect(char c) {
        if (!Take(c))
            throw JsonFault{};
    }

    void String(std::string& out) {
        Expect('"');
        out.clear();
        unsigned char high = 0;  // any byte past ASCII calls for the UTF-8 check
        for (;;) {
            // Plain bytes are copied a run at a time: for ab\ncd the first run appends ab, the
            // escape appends one newline byte, and the next run appends cd.
            const char* run = p_;
            for (; p_ != end_; ++p_) {
                auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20)
                    break;
                high |= c;
            }
            out.append(run, p_);
            // The end is tested first, so that p_ is not read there. A raw control byte is a fault
            // because JSON allows it only as an escape.
            if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20)
                throw JsonFault{};
            if (*p_++ == '"')
                break;
            if (p_ == end_)
                throw JsonFault{};
            switch (char c = *p_++) {
                case '"':
                case '\\':
                case '/':
                    out += c;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u':
                    Utf8(out, CodePoint());
                    high |= 0x80;
                    break;
                default:
                    throw JsonFault{};
            }
        }
        if ((high & 0x80) && !ValidUtf8(out))
            throw JsonFault{};
    }

    // A string as a view of the text when it holds no escape (the common case), else decoded
    // into a new string of `strings`.
    std::string_view View(std::deque<std::string>& strings) {
        Expect('"');
        const char* start = p_;
        unsigned char high = 0;
        for (; p_ != end_; ++p_) {
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                std::string_view text(start, std::size_t(p_++ - start));
                if ((high & 0x80) && !ValidUtf8(text))
                    throw JsonFault{};
                return text;
            }
            if (c == '\\' || c < 0x20)
                break;
            high |= c;
        }
        // Steps back onto the opening quote so that String reads the value again from its start.
        // An unterminated string or a raw control byte also arrives here, and String throws for
        // it.
        p_ = start - 1;
        // A deque leaves its elements in place when it grows at the end, so views handed out
        // earlier stay valid. In a vector, the bytes of a short string would move along with it.
        String(strings.emplace_back());
        return strings.back();
    }

    // An object key: a view of the text when it holds no escape (the common case), else the
    // decoded key in `scratch`.
    std::string_view Key(std::string& scratch) {
        Peek();
        const char* start = p_ + 1;
        // Testing the opening quote in the loop condition sends a value that is no string straight
        // to String, whose Expect throws.
        for (const char* q = start; *p_ == '"' && q != end_; ++q) {
            auto c = static_cast<unsigned char>(*q);
            if (c == '"') {
                p_ = q + 1;
                return {start, std::size_t(q - start)};
            }
            // Unlike in View, a byte past ASCII also leaves the fast path, since the UTF-8 check
            // for keys is the one in String.
            if (c == '\\' || c < 0x20 || c >= 0x80)
                break;
        }
        String(scratch);
        return scratch;
    }

    // A number; true when it is an integer that fits, written to `value`.
    bool Number(std::int64_t& value) {
        // The grammar is walked by hand because from_chars alone would take 007. After a leading 0
        // no further digit is consumed: of 01 the 1 is left over, and the caller, which wants a
        // comma, a closing bracket or the end, throws on it.
        Peek();
        const char* start = p_;
        if (p_ != end_ && *p_ == '-')
            ++p_;
        if (p_ == end_ || !IsDigit(*p_))
            throw JsonFault{};
        if (*p_ == '0')
            ++p_;
        else
            while (p_ != end_ && IsDigit(*p_))
                ++p_;
        bool integer = true;
        if (p_ != end_ && *p_ == '.') {
            integer = false;
            ++p_;
            Digits();
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integer = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            Digits();
        }
        // 1.0 and 1e0 are sound JSON but do not count as integers, so a version written that way
        // is reported as absent.
        if (!integer)
            return false;
        auto [rest, error] = std::from_chars(start, p_, value);
        // An integer too large for 64 bits makes from_chars report an error. That gives false and
        // no JsonFault, as the text is still valid JSON.
        return error == std::errc() && rest == p_;
    }

    // Skips one value with `depth` containers around it.
    void Skip(int depth) {
        std::string scratch;
        std::int64_t number = 0;
        switch (Peek()) {
            case '"':
                String(scratch);
                return;
            case '{':
                // Tested before the recursive call, so the limit bounds the stack as well as the
                // nesting. With `depth` 1, a value directly inside the top object, this container
                // is level 2.
                if (depth + 1 > kMaxDepth)
                    throw JsonTooDeep{};
                ++p_;
                if (Take('}'))
                    return;
                // Once a comma is taken another member has to follow: in {"a":1,} String meets the
                // brace and throws.
                do {
                    String(scratch);
                    Expect(':');
                    Skip(depth + 1);
                } while (Take(','));
                Expect('}');
                return;
            case '[':
                if (depth + 1 > kMaxDepth)
                    throw JsonTooDeep{};
                ++p_;
                if (Take(']'))
                    return;
                do
                    Skip(depth + 1);
                while (Take(','));
                Expect(']');
                return;
            case 't':
                Word("true");
                return;
            case 'f':
                Word("false");
                return;
            case 'n':
                Word("null");
                return;
            default:
                Number(number);
                return;
        }
    }

    static constexpr int kMaxDepth = BundleManifest::kMaxJsonDepth;

    // The tools write each asset as {"path":"...","type":"..."} with no space and no escape:
    // read that form straight off the text. False, with nothing consumed, for any other form,
    // which the general reader then takes.
    bool ToolAsset(std::string_view& path, std::string_view& type) {
        constexpr std::string_view kOpen = R"({"path":")", kMiddle = R"(","type":")";
        // Matches on a copy of the cursor and moves p_ only when the whole entry has matched. No
        // blanks are skipped, so the caller must have p_ on the brace already, as Peek leaves it.
        // After a false return, `path` and `type` may have been written and must not be used.
        const char* p = p_;
        auto literal = [&](std::string_view text) {
            if (std::size_t(end_ - p) < text.size() ||
                std::memcmp(p, text.data(), text.size()) != 0)
                return false;
            p += text.size();
            return true;
        };
        // A plain ASCII string body up to its closing quote.
        auto plain = [&](std::string_view& out) {
            const char* start = p;
            for (; p != end_; ++p) {
                auto c = static_cast<unsigned char>(*p);
                if (c == '"') {
                    out = std::string_view(start, std::size_t(p - start));
                    ++p;
                    return true;
                }
                if (c == '\\' || c < 0x20 || c >= 0x80)
                    return false;
            }
            return false;
        };
        // `plain` has already consumed the quote that closes the path, so kMiddle is matched
        // without its first character. An entry with a third member fails at the closing brace and
        // goes to the general reader.
        if (!literal(kOpen) || !plain(path) || !literal(kMiddle.substr(1)) || !plain(type) ||
            !literal("}"))
            return false;
        p_ = p;
        return true;
    }

  private:
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    void Digits() {
        if (p_ == end_ || !IsDigit(*p_))
            throw JsonFault{};
        while (p_ != end_ && IsDigit(*p_))
            ++p_;
    }
    // Compares only the word's own length. A tail such as the x of truex stays unread, and the
    // caller throws on it.
    void Word(std::string_view word) {
        if (std::size_t(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            throw JsonFault{};
        p_ += word.size();
    }
    unsigned Hex4() {
        if (end_ - p_ < 4)
            throw JsonFault{};
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            char c = *p_++;
            value <<= 4;
            if (IsDigit(c))
                value |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= unsigned(c - 'A' + 10);
            else
                throw JsonFault{};
        }
        return value;
    }
    unsigned CodePoint() {
        unsigned high = Hex4();
        if (high >= 0xdc00 && high <= 0xdfff)
            throw JsonFault{};
        if (high < 0xd800 || high > 0xdbff)
            return high;
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
            throw JsonFault{};
        p_ += 2;
        unsigned low = Hex4();
        if (low < 0xdc00 || low > 0xdfff)
            throw JsonFault{};
        return 0x10000 + ((high - 0xd800) << 10) + (low - 0xdc00);
    }
    // Splits the code point into groups of 6 bits, lowest group last, behind a lead byte that
    // tells the length. 0xe9 takes two bytes: 0xc0 | 3 = 0xc3, then 0x80 | 0x29 = 0xa9.
    static void Utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xc0 | cp >> 6);
            out += char(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += char(0xe0 | cp >> 12);
            out += char(0x80 | (cp >> 6 & 0x3f));
            out += char(0x80 | (cp & 0x3f));
        } else {
            out += char(0xf0 | cp >> 18);
            out += char(0x80 | (cp >> 12 & 0x3f));
            out += char(0x80 | (cp >> 6 & 0x3f));
            out += char(0x80 | (cp & 0x3f));
        }
    }
    static bool ValidUtf8(std::string_view s) {
        for (std::size_t i = 0; i < s.size();) {
            auto c = static_cast<unsigned char>(s[i]);
            if (c < 0x80) {
                ++i;
                continue;
            }
            std::size_t n = c >= 0xf0 && c <= 0xf4  ? 4
                            : c >= 0xe0             ? 3
                            : c >= 0xc2 && c < 0xe0 ? 2
                                                    : 0;
            if (n == 0 || i + n > s.size())
                return false;
            // Keeps the payload bits of the lead byte: the mask is 0x1f for n = 2, 0x0f for n = 3
            // and 0x07 for n = 4.
            unsigned cp = c & (0x7f >> n);
            for (std::size_t k = 1; k < n; ++k) {
                auto t = static_cast<unsigned char>(s[i + k]);
                if ((t & 0xc0) != 0x80)
                    return false;
                cp = cp << 6 | (t & 0x3f);
            }
            // Turns down code points written with more bytes than they need, such as e0 80 80 for
            // 0, along with surrogates and values above 0x10ffff.
            if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
                (cp >= 0xd800 && cp <= 0xdfff))
                return false;
            i += n;
        }
        return true;
    }

    // The next unread byte, never past end_. Both point into the caller's text, which has to
    // outlive the reader and the views it returns.
    const char* p_;
    const char* end_;
};

// A manifest's fields as read, before they are checked: the checks run once the whole text
// is known to be JSON, in a fixed order, so a fault is reported the same way wherever it is.
struct ManifestFields {
    bool isObject = false;
    // Empty when the member is absent or when its last occurrence is not a string.
    std::optional<std::string> format, name;
    bool hasVersion = false;  // an integer that fits
    std::int64_t version = 0;
    bool hasAssets = false, tooMany = false;
    std::vector<BundleAsset> assets;
    // The first asset entry at fault: `text` says how, or else its type is unknown.
    std::size_t faultAt = SIZE_MAX;
    const char* faultText = nullptr;
    // A copy, because the view it is taken from may lie in the reader's type_ buffer, which is
    // reused and dies with the reader.
    std::string unknownType;
};

// Reads the manifest's members into ManifestFields; throws JsonFault or JsonTooDeep.
class ManifestReader {
  public:
    ManifestReader(std::string_view text, std::deque<std::string>& strings)
        : text_(text), json_(text), strings_(strings) {}

    ManifestFields Read() {
        ManifestFields fields;
        if (json_.Peek() != '{') {
            // A top value that is no object is still read through, so broken text is reported as
            // invalid JSON, and "not a JSON object" is kept for text that parses.
            json_.Skip(0);
        } else {
            fields.isObject = true;
            Members([&](std::string_view key) { Member(fields, key); });
        }
        if (!json_.AtEnd())
            throw JsonFault{};
        return fields;
    }

  private:
    // Calls `member(key)` with the reader at each member's value.
    template <class Member>
    void Members(Member&& member) {
        json_.Expect('{');
        if (json_.Take('}'))
            return;
        do {
            // The key may lie in key_, which the nested Members call for an asset entry
            // overwrites. `member` must therefore be done with the key before it reads such an
            // entry.
            std::string_view key = json_.Key(key_);
            json_.Expect(':');
            member(key);
        } while (json_.Take(','));
        json_.Expect('}');
    }

    void Member(ManifestFields& fields, std::string_view key) {
        char next = json_.Peek();
        bool number = next == '-' || (next >= '0' && next <= '9');
        if (key == "format" && next == '"') {
            json_.String(fields.format.emplace());
        } else if (key == "name" && next == '"') {
            json_.String(fields.name.emplace());
        } else if (key == "version" && number) {
            // Assigned from the result, not set to true: a repeated version that is fractional or
            // too large also cancels an earlier good one.
            fields.hasVersion = json_.Number(fields.version);
        } else if (key == "assets" && next == '[') {
            Assets(fields);
        } else {
            // A later member of the same name wins, also when it has the wrong kind.
            if (key == "format")
                fields.format.reset();
            if (key == "name")
                fields.name.reset();
            if (key == "version")
                fields.hasVersion = false;
            if (key == "assets")
                fields.hasAssets = false;
            // Skip's argument is the number of containers already open: 1 here for the top object,
            // 2 for an entry of the asset array and 3 for a member of an asset object. A wrong
            // count would shift the nesting limit.
            json_.Skip(1);
        }
    }

    void Assets(ManifestFields& fields) {
        // A repeated assets member replaces the earlier list, so the old entries and the position
        // of their first fault are dropped before the new ones are read.
        fields.hasAssets = true;
        fields.assets.clear();
        fields.faultAt = SIZE_MAX;
        // Room for as many assets as the text could hold: growing the list would copy it and
        // touch fresh pages several times over, while room never used costs no page.
        constexpr std::size_t kSmallestAsset = sizeof(R"({"path":"a","type":"Scene"})") - 1;
        // The shortest entry is 27 bytes, so a text of 2700 bytes reserves 2700 / 27 + 1 = 101
        // places. The second bound keeps a long text from reserving more than the asset limit can
        // use.
        fields.assets.reserve(
            std::min(text_.size() / kSmallestAsset + 1, BundleManifest::kMaxAssets + 1));
        json_.Expect('[');
        if (json_.Take(']'))
            return;
        do
            Asset(fields);
        while (json_.Take(','));
        json_.Expect(']');
    }

    void Asset(ManifestFields& fields) {
        const std::size_t at = fields.assets.size();
        auto fault = [&](const char* text) {
            // `>=` lets a fault in the entry's form replace an unknown type already noted for the
            // same entry, while earlier entries keep theirs. The unknown-type cases use `>`, so
            // they never displace a fault already recorded for this entry.
            if (fields.faultAt >= at) {
                fields.faultAt = at;
                fields.faultText = text;
            }
        };
        BundleAsset asset;
        std::string_view path, typeName;
        // Peek does more than test the brace: it skips the blanks before it, which ToolAsset does
        // not do itself.
        if (json_.Peek() == '{' && json_.ToolAsset(path, typeName)) {
            asset.path = path;
            if (auto type = AssetTypeFromName(typeName))
                asset.type = *type;
            else if (fields.faultAt > at) {
                fields.faultAt = at;
                fields.faultText = nullptr;
                fields.unknownType = typeName;
            }
        } else if (json_.Peek() != '{') {
            json_.Skip(2);
            fault("an asset entry is not a JSON object");
        } else {
            bool hasPath = false, hasType = false;
            Members([&](std::string_view key) {
                if (key == "path" && json_.Peek() == '"') {
                    asset.path = json_.View(strings_);
                    hasPath = true;
                } else if (key == "type" && json_.Peek() == '"') {
                    std::string_view typeName = json_.Key(type_);
                    hasType = true;
                    if (auto type = AssetTypeFromName(typeName))
                        asset.type = *type;
                    else if (fields.faultAt > at) {
                        fields.faultAt = at;
                        fields.faultText = nullptr;
                        fields.unknownType = typeName;
                    }
                } else {
                    // Reached by unrelated members and by a path or type whose value is no string.
                    // The latter withdraws an earlier good one: after "path":"a","path":1 hasPath
                    // is false and the entry is at fault.
                    hasPath = hasPath && key != "path";
                    hasType = hasType && key != "type";
                    json_.Skip(3);
                }
            });
            if (!hasPath || !hasType)
                fault("an asset entry lacks its path or type");
        }
        // Faulty entries are stored too, which keeps list positions equal to positions in the
        // text, as faultAt requires. Past the limit nothing more is stored, but reading goes on so
        // that the rest is still checked as JSON.
        if (at < BundleManifest::kMaxAssets)
            fields.assets.push_back(asset);
        else
            fields.tooMany = true;
    }

    std::string_view text_;
    ManifestJson json_;
    std::deque<std::string>& strings_;
    std::string key_, type_;  // decoding room
};

}  // namespace

std::string_view AssetTypeName(AssetType type) {
    for (const auto& t : kTypeNames)
        if (t.type == type)
            return t.name;
    return "TextAsset";
}

std::optional<AssetType> AssetTypeFromName(std::string_view name) {
    for (const auto& t : kTypeNames)
        if (t.name == name)
            return t.type;
    return std::nullopt;
}

// Goes by the suffix alone and minds case: ui/main.scene is a Scene, while ui/main.Scene and a
// path with no extension fall through to TextAsset.
AssetType AssetTypeFromPath(std::string_view path) {
    if (EndsWith(path, ".prefab"))
        return AssetType::GameObject;
    if (EndsWith(path, ".scene"))
        return AssetType::Scene;
    if (EndsWith(path, ".shader"))
        return AssetType::Shader;
    if (EndsWith(path, ".tex"))
        return AssetType::Texture2D;
    return AssetType::TextAsset;
}

// 16u << 20 is 16 MiB and 1ull << 30 is 1 GiB. A type that gets no case here falls to the larger
// limit.
std::uint64_t AssetSizeLimit(AssetType type) {
    switch (type) {
        case AssetType::GameObject:
        case AssetType::Scene:
        case AssetType::Shader:
            return 16u << 20;
        case AssetType::TextAsset:
        case AssetType::Texture2D:
            break;
    }
    return 1ull << 30;
}

// Counts brackets in one scan without recursion and stops at the first one past the limit: with a
// limit of 2, [[[ gives true at its third byte. It does not check that brackets pair up, so false
// does not mean the text is valid JSON.
bool JsonNestsDeeperThan(std::string_view json, int limit) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        char c = json[i];
        if (inString) {
            // Jumps over the escaped byte, so that an escaped quote does not end the string and
            // brackets after it are not counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::string BundleAsset::name() const {
    return core::Path::GetFileNameWithoutExtension(path);
}

bool BundleManifest::IsPlainName(std::string_view name) {
    // The length of 3 is given explicitly because a view built from the bare literal would stop at
    // the NUL and leave it out of the forbidden set.
    return !name.empty() && name.size() <= kMaxNameBytes && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string BundleManifest::PathFault(std::string_view path) {
    if (path.empty())
        return "an empty asset path";
    if (path.size() > kMaxPathBytes)
        return "an asset path longer than 1024 bytes";
    if (path.find('\0') != std::string_view::npos)
        return "an asset path with a NUL byte";
    if (path.find('\\') != std::string_view::npos)
        return "an asset path with a backslash";
    if (path.front() == '/')
        return "an absolute asset path";
    std::size_t start = 0;
    // `<=` gives a trailing slash its empty last segment: for "a/" the second round starts at 2,
    // equal to the size, and finds the fault. For "a" the next start is 2, past the size of 1, and
    // the loop ends.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..")
            return "an asset path with an empty, '.' or '..' segment";
        start = end + 1;
    }
    return {};
}

namespace {

// PathFault's verdict in one pass, for the common case of a valid path.
bool IsValidPath(std::string_view path) {
    // Must reject exactly what PathFault rejects. ParseKept asks PathFault for the wording after a
    // false here, and an empty answer would leave its message without a reason.
    if (path.empty() || path.size() > BundleManifest::kMaxPathBytes || path.front() == '/')
        return false;
    std::size_t segment = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        // A slash is imagined past the end so that the last segment is tested like the others. In
        // "a/.." it closes a segment of length 2 made of two dots, which is refused.
        char c = i < path.size() ? path[i] : '/';
        if (c == '\0' || c == '\\')
            return false;
        if (c != '/')
            continue;
        std::size_t n = i - segment;
        if (n == 0 || (n == 1 && path[segment] == '.') ||
            (n == 2 && path[segment] == '.' && path[segment + 1] == '.'))
            return false;
        segment = i + 1;
    }
    return true;
}

BundleManifest ParseKept(std::shared_ptr<BundleManifest::Storage> storage, bool duplicates) {
    // Views the vector that the Storage owns. Moving the shared_ptr further down does not move
    // those bytes, so the asset paths cut from them stay valid.
    std::string_view text(reinterpret_cast<const char*>(storage->text.data()),
                          storage->text.size());
    if (text.size() > BundleManifest::kMaxManifestBytes)
        throw core::FormatError("the manifest is too large");
    ManifestFields fields;
    try {
        fields = ManifestReader(text, storage->strings).Read();
    } catch (const JsonTooDeep&) {
        throw core::FormatError("the manifest nests deeper than 16 levels");
    } catch (const JsonFault&) {
        throw core::FormatError("the manifest is not valid JSON");
    }
    if (!fields.isObject)
        throw core::FormatError("the manifest is not a JSON object");
    if (!fields.format || *fields.format != kFormat)
        throw core::FormatError("the manifest's format is not \"aotbundle\"");
    if (!fields.hasVersion)
        throw core::FormatError("the manifest has no format version");
    if (fields.version != BundleManifest::kVersion)
        throw core::FormatError("the manifest's format version " + std::to_string(fields.version) +
                                " is not supported (this engine reads version 1)");
    if (!fields.name)
        throw core::FormatError("the manifest names no bundle");
    BundleManifest manifest;
    manifest.name = std::move(*fields.name);
    if (!BundleManifest::IsPlainName(manifest.name))
        throw core::FormatError("the bundle name '" + manifest.name + "' is not a plain name");
    if (!fields.hasAssets)
        throw core::FormatError("the manifest has no asset list");
    if (fields.tooMany)
        throw core::FormatError("the manifest lists more than 65536 assets");
    manifest.assets = std::move(fields.assets);
    manifest.storage = std::move(storage);
    const auto& assets = manifest.assets;
    for (std::size_t i = 0; i < assets.size(); ++i) {
        // The order matters within an entry: one with a fault in its form may have no path at all,
        // so that is reported first. The path is checked before the unknown type because that
        // message quotes the path.
        if (i == fields.faultAt && fields.faultText)
            throw core::FormatError(fields.faultText);
        if (!IsValidPath(assets[i].path))
            throw core::FormatError("the manifest lists " +
                                    BundleManifest::PathFault(assets[i].path));
        if (i == fields.faultAt)
            throw core::FormatError("asset '" + std::string(assets[i].path) +
                                    "' has the unknown type '" + fields.unknownType + "'");
    }
    if (duplicates)
        if (std::string fault = manifest.DuplicateFault(); !fault.empty())
            throw core::FormatError(fault);
    return manifest;
}

}  // namespace

BundleManifest BundleManifest::Parse(std::string_view text) {
    // Tested before the copy below, so an oversized text is refused without being duplicated.
    // ParseKept repeats the test for callers that hand over a vector.
    if (text.size() > kMaxManifestBytes)
        throw core::FormatError("the manifest is too large");
    return Parse(std::vector<std::uint8_t>(text.begin(), text.end()));
}

BundleManifest BundleManifest::Parse(std::vector<std::uint8_t> text) {
    auto storage = std::make_shared<Storage>();
    storage->text = std::move(text);
    return ParseKept(std::move(storage), true);
}

// Runs the same checks as Parse except the one for repeated paths. A caller that needs paths to be
// unique has to run DuplicateFault itself.
BundleManifest BundleManifest::ParseLeavingDuplicates(std::vector<std::uint8_t> text) {
    auto storage = std::make_shared<Storage>();
    storage->text = std::move(text);
    return ParseKept(std::move(storage), false);
}

std::string BundleManifest::DuplicateFault() const {
    // The index stores positions, not names, and asks the lambda for the path at a position. The
    // lambda captures nothing so that it can be a plain function pointer, which is why the list
    // travels as the context argument.
    NameIndex seen(
        assets.size(),
        [](const void* list, std::uint32_t i) {
            return (*static_cast<const std::vector<BundleAsset>*>(list))[i].path;
        },
        &assets);
    for (std::uint32_t i = 0; i < assets.size(); ++i)
        if (!seen.Add(i))
            return "the manifest lists asset '" + std::string(assets[i].path) + "' twice";
    return {};
}

// Copies the path into the Storage and lists a view of that copy, so the caller's bytes may go
// away afterwards. The path is taken as given: the path and duplicate checks of a parse are not
// run here.
void BundleManifest::Add(std::string_view path, AssetType type) {
    if (!storage)
        storage = std::make_shared<Storage>();
    assets.push_back({storage->strings.emplace_back(path), type});
}

std::string BundleManifest::ToJson() const {
    nlohmann::json json;
    json["format"] = kFormat;
    json["version"] = kVersion;
    json["name"] = name;
    json["assets"] = nlohmann::json::array();
    for (const auto& asset : assets)
        json["assets"].push_back({{"path", asset.path}, {"type", AssetTypeName(asset.type)}});
    // Dumped with no indent, and the library sorts object keys by default, so each asset comes out
    // as {"path":...,"type":...}, the order and spacing ToolAsset matches. The library throws if a
    // string is not valid UTF-8.
    return json.dump();
}

}  // namespace storage
