#include "core/ScopeIndex.h"

#include <dwarf.h>
#include <gelf.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/DebugSections.h"

namespace core::detail {
namespace {

// The attribute (0x47) by which an out-of-line definition names the declaration it completes:
// like an abstract origin, it may lead libdw to code ranges.
constexpr std::uint64_t kCompletesDeclaration = 0x47;

// The DIEs whose children may hold code: what libdw's scope search descends into.
bool MayHoldScopes(int tag) {
    switch (tag) {
        case DW_TAG_subprogram:
        case DW_TAG_inlined_subroutine:
        case DW_TAG_lexical_block:
        case DW_TAG_with_stmt:
        case DW_TAG_catch_block:
        case DW_TAG_try_block:
        case DW_TAG_entry_point:
        case DW_TAG_module:
        case DW_TAG_namespace:
        case DW_TAG_class_type:
        case DW_TAG_structure_type:
        case DW_TAG_union_type:
            return true;
        default:
            return false;
    }
}

bool IsFunction(int tag) {
    return tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine;
}

}  // namespace

// The unit's DIEs read from their bytes, to find the outermost functions without libdw's cost
// for each DIE: most of a unit's DIEs are types and declarations that only have to be stepped
// over. A DIE whose attributes could give libdw code ranges (its own, or through the DIE it
// stands for) is handed to libdw for them; one without such attributes has none. Any form it
// does not know, or bytes out of bounds, and the caller walks with libdw instead.
class ScopeIndex::UnitBytes {
  public:
    struct Found {
        Dwarf_Off die;
        int tag;
    };

    // The functions the unit's walk would test for code, in unit order; nothing when the
    // bytes are not read here.
    // The reader of the unit `cu`; null when its bytes are not read here.
    static std::unique_ptr<UnitBytes> Of(Dwarf_Die* cu) {
        auto unit = std::make_unique<UnitBytes>();
        if (!unit->Open(cu))
            return nullptr;
        return unit;
    }

    std::optional<std::vector<Found>> Candidates() const {
        std::vector<Found> found;
        const std::uint8_t* at = first_;
        if (hasChildren_ && !Siblings(at, found, 0))
            return std::nullopt;
        return found;
    }

    // Walks the body of the function DIE at `die` as WalkBody does: `enter(offset, tag)` is
    // called for each function in it that may have code and says whether it has; the body of
    // one that has is walked next, and `leave()` called after it. False on bytes it cannot read.
    template <typename Enter, typename Leave>
    bool Body(Dwarf_Off die, Enter&& enter, Leave&& leave) const {
        if (die < static_cast<Dwarf_Off>(first_ - sectionStart_) ||
            die >= static_cast<Dwarf_Off>(end_ - sectionStart_))
            return false;
        const std::uint8_t* at = sectionStart_ + die;
        Attributes attrs;
        if (!ReadDie(at, attrs) || attrs.abbrev == nullptr)
            return false;
        return !attrs.abbrev->children || BodySiblings(at, enter, leave, 0);
    }

  private:
    // One attribute of an abbreviation: its name and form.
    struct AttributeForm {
        std::uint64_t name, form;
    };
    struct Abbrev {
        std::uint64_t tag = 0;
        bool children = false;
        std::uint32_t first = 0, count = 0;
        bool known = false;
        // Whether its attributes could give libdw code ranges, whether one is a sibling
        // reference, and the size of its attributes when every form has one size (else -1).
        bool mayHaveCode = false, hasSibling = false;
        std::int64_t fixedSize = -1;
        // Where the sibling reference lies among the attributes, and its form, when every
        // attribute has one size.
        std::int64_t siblingAt = -1;
        std::uint64_t siblingForm = 0;
    };

    // The size of a form's value when it has one size; -1 when it varies.
    std::int64_t FixedSize(std::uint64_t form) const {
        switch (form) {
            case DW_FORM_flag_present:
            case DW_FORM_implicit_const:
                return 0;
            case DW_FORM_addr:
                return addressSize_;
            case DW_FORM_data1:
            case DW_FORM_ref1:
            case DW_FORM_flag:
            case DW_FORM_strx1:
            case DW_FORM_addrx1:
                return 1;
            case DW_FORM_data2:
            case DW_FORM_ref2:
            case DW_FORM_strx2:
            case DW_FORM_addrx2:
                return 2;
            case DW_FORM_strx3:
            case DW_FORM_addrx3:
                return 3;
            case DW_FORM_data4:
            case DW_FORM_ref4:
            case DW_FORM_strx4:
            case DW_FORM_addrx4:
            case DW_FORM_ref_sup4:
            case DW_FORM_strp:
            case DW_FORM_line_strp:
            case DW_FORM_sec_offset:
            case DW_FORM_strp_sup:
            case DW_FORM_GNU_ref_alt:
            case DW_FORM_GNU_strp_alt:
                return 4;
            case DW_FORM_ref_addr:
                return version_ == 2 ? addressSize_ : 4;
            case DW_FORM_data8:
            case DW_FORM_ref8:
            case DW_FORM_ref_sig8:
            case DW_FORM_ref_sup8:
                return 8;
            case DW_FORM_data16:
                return 16;
            default:
                return -1;
        }
    }

    bool Open(Dwarf_Die* cu) {
        Dwarf_Half version = 0;
        Dwarf_Off abbrevOffset = 0;
        std::uint8_t addressSize = 0, offsetSize = 0;
        Dwarf_Die cuDie;
        if (dwarf_cu_die(cu->cu, &cuDie, &version, &abbrevOffset, &addressSize, &offsetSize,
                         nullptr, nullptr) == nullptr ||
            dwarf_tag(&cuDie) != DW_TAG_compile_unit || offsetSize != 4 ||
            (version != 4 && version != 5) || (addressSize != 4 && addressSize != 8))
            return false;
        addressSize_ = addressSize;
        version_ = version;
        Dwarf* dwarf = dwarf_cu_getdwarf(cu->cu);
        std::span<const std::uint8_t> infoBytes, abbrevBytes;
        if (dwarf == nullptr ||
            !FindDebugSections(dwarf_getelf(dwarf),
                               {{".debug_info", &infoBytes}, {".debug_abbrev", &abbrevBytes}}))
            return false;
        const std::string_view info(reinterpret_cast<const char*>(infoBytes.data()),
                                    infoBytes.size());
        const std::string_view abbrev(reinterpret_cast<const char*>(abbrevBytes.data()),
                                      abbrevBytes.size());
        const auto* infoStart = reinterpret_cast<const std::uint8_t*>(info.data());
        const auto* die = static_cast<const std::uint8_t*>(cuDie.addr);
        const std::size_t headerSize = version == 5 ? 12 : 11;
        if (info.empty() || abbrev.empty() || die < infoStart + headerSize ||
            die >= infoStart + info.size())
            return false;
        unit_ = die - headerSize;
        std::uint32_t length = 0;
        std::memcpy(&length, unit_, 4);
        if (length >= 0xfffffff0u ||
            length > static_cast<std::size_t>(infoStart + info.size() - unit_) - 4)
            return false;
        end_ = unit_ + 4 + length;
        sectionStart_ = infoStart;
        if (abbrevOffset >= abbrev.size() ||
            !ReadAbbrevs(reinterpret_cast<const std::uint8_t*>(abbrev.data()) + abbrevOffset,
                         reinterpret_cast<const std::uint8_t*>(abbrev.data()) + abbrev.size()))
            return false;
        // The unit's own DIE, to where its children begin.
        const std::uint8_t* at = die;
        Attributes attrs;
        if (!ReadDie(at, attrs) || attrs.abbrev == nullptr)
            return false;
        hasChildren_ = attrs.abbrev->children;
        first_ = at;
        return true;
    }

    bool Uleb(const std::uint8_t*& at, const std::uint8_t* end, std::uint64_t& value) const {
        value = 0;
        for (unsigned shift = 0; at < end && shift < 64; shift += 7) {
            const std::uint8_t byte = *at++;
            value |= std::uint64_t{byte & 0x7fu} << shift;
            if ((byte & 0x80) == 0)
                return true;
        }
        return false;
    }

    bool ReadAbbrevs(const std::uint8_t* at, const std::uint8_t* end) {
        for (;;) {
            std::uint64_t code = 0, tag = 0, name = 0, form = 0;
            if (!Uleb(at, end, code))
                return false;
            if (code == 0)
                return true;
            if (!Uleb(at, end, tag) || at >= end || code > (1u << 16))
                return false;
            Abbrev abbrev;
            abbrev.tag = tag;
            abbrev.children = *at++ != 0;
            abbrev.first = static_cast<std::uint32_t>(attributeForms_.size());
            for (;;) {
                if (!Uleb(at, end, name) || !Uleb(at, end, form))
                    return false;
                if (name == 0 && form == 0)
                    break;
                if (form == DW_FORM_implicit_const) {
                    std::uint64_t ignored = 0;  // a signed LEB128: same length
                    if (!Uleb(at, end, ignored))
                        return false;
                }
                attributeForms_.push_back({name, form});
            }
            abbrev.count = static_cast<std::uint32_t>(attributeForms_.size()) - abbrev.first;
            abbrev.known = true;
            abbrev.fixedSize = 0;
            for (std::uint32_t k = abbrev.first; k < attributeForms_.size(); ++k) {
                switch (attributeForms_[k].name) {
                    case DW_AT_low_pc:
                    case DW_AT_high_pc:
                    case DW_AT_ranges:
                    case DW_AT_abstract_origin:
                    case kCompletesDeclaration:
                    case DW_AT_entry_pc:
                        abbrev.mayHaveCode = true;
                        break;
                    case DW_AT_sibling:
                        abbrev.hasSibling = true;
                        abbrev.siblingAt = abbrev.fixedSize;
                        abbrev.siblingForm = attributeForms_[k].form;
                        break;
                    default:
                        break;
                }
                const std::int64_t size = FixedSize(attributeForms_[k].form);
                abbrev.fixedSize = size < 0 || abbrev.fixedSize < 0 ? -1 : abbrev.fixedSize + size;
            }
            if (abbrevs_.size() <= code)
                abbrevs_.resize(code + 1);
            abbrevs_[code] = abbrev;
        }
    }

    struct Attributes {
        const Abbrev* abbrev = nullptr;        // null: the end of a list of siblings
        std::optional<std::uint64_t> sibling;  // offset in the section
        bool mayHaveCode = false;
    };

    bool Skip(const std::uint8_t*& at, std::uint64_t size) const {
        if (static_cast<std::uint64_t>(end_ - at) < size)
            return false;
        at += size;
        return true;
    }

    // Reads one DIE's abbreviation and attributes, leaving `at` after them.
    bool ReadDie(const std::uint8_t*& at, Attributes& out) const {
        std::uint64_t code = 0;
        if (!Uleb(at, end_, code))
            return false;
        out = Attributes{};
        if (code == 0)
            return true;
        if (code >= abbrevs_.size() || !abbrevs_[code].known)
            return false;
        const Abbrev& abbrev = abbrevs_[code];
        out.abbrev = &abbrev;
        out.mayHaveCode = abbrev.mayHaveCode;
        if (abbrev.fixedSize >= 0) {
            const std::uint8_t* die = at;
            if (!Skip(at, static_cast<std::uint64_t>(abbrev.fixedSize)))
                return false;
            if (abbrev.hasSibling) {
                const std::uint8_t* field = die + abbrev.siblingAt;
                std::uint64_t value = 0;
                return Value(field, abbrev.siblingForm, value) &&
                       Sibling(abbrev.siblingForm, value, out);
            }
            return true;
        }
        for (std::uint32_t k = 0; k < abbrev.count; ++k) {
            const AttributeForm& attribute = attributeForms_[abbrev.first + k];
            std::uint64_t form = attribute.form;
            if (form == DW_FORM_indirect && !Uleb(at, end_, form))
                return false;
            std::uint64_t value = 0;
            if (!Value(at, form, value))
                return false;
            if (attribute.name == DW_AT_sibling && !Sibling(form, value, out))
                return false;
        }
        return true;
    }

    // Notes a sibling reference of the given form in the section's terms.
    bool Sibling(std::uint64_t form, std::uint64_t value, Attributes& out) const {
        switch (form) {
            case DW_FORM_ref1:
            case DW_FORM_ref2:
            case DW_FORM_ref4:
            case DW_FORM_ref8:
            case DW_FORM_ref_udata:
                out.sibling = static_cast<std::uint64_t>(unit_ - sectionStart_) + value;
                return true;
            case DW_FORM_ref_addr:
                out.sibling = value;
                return true;
            default:
                return false;
        }
    }

    // Steps over one attribute value; `value` gets the fixed-size and LEB128 ones.
    bool Value(const std::uint8_t*& at, std::uint64_t form, std::uint64_t& value) const {
        auto fixed = [&](std::size_t size) {
            if (static_cast<std::size_t>(end_ - at) < size)
                return false;
            value = 0;
            std::memcpy(&value, at, size);  // this host's byte order, as libdw reads it here
            at += size;
            return true;
        };
        // Forms of one size; data16's does not fit `value`.
        if (const std::int64_t one = FixedSize(form); one >= 0)
            return one == 0 || (one > 8 ? Skip(at, static_cast<std::uint64_t>(one))
                                        : fixed(static_cast<std::size_t>(one)));
        std::uint64_t size = 0;
        switch (form) {
            case DW_FORM_udata:
            case DW_FORM_ref_udata:
            case DW_FORM_strx:
            case DW_FORM_addrx:
            case DW_FORM_loclistx:
            case DW_FORM_rnglistx:
            case DW_FORM_GNU_addr_index:
            case DW_FORM_GNU_str_index:
            case DW_FORM_sdata:
                return Uleb(at, end_, value);
            case DW_FORM_string: {
                const void* nul = std::memchr(at, 0, static_cast<std::size_t>(end_ - at));
                if (nul == nullptr)
                    return false;
                at = static_cast<const std::uint8_t*>(nul) + 1;
                return true;
            }
            case DW_FORM_block1:
                return fixed(1) && Skip(at, value);
            case DW_FORM_block2:
                return fixed(2) && Skip(at, value);
            case DW_FORM_block4:
                return fixed(4) && Skip(at, value);
            case DW_FORM_block:
            case DW_FORM_exprloc:
                return Uleb(at, end_, size) && Skip(at, size);
            default:
                return false;
        }
    }

    // Steps over the children of a DIE, `at` at the first of them.
    bool SkipChildren(const std::uint8_t*& at, int depth) const {
        if (depth > 1000)
            return false;
        for (;;) {
            Attributes attrs;
            if (!ReadDie(at, attrs))
                return false;
            if (attrs.abbrev == nullptr)
                return true;
            if (attrs.abbrev->children && !Past(at, attrs, depth))
                return false;
        }
    }

    // Moves `at` (after a DIE's attributes) past its children.
    bool Past(const std::uint8_t*& at, const Attributes& attrs, int depth) const {
        if (attrs.sibling) {
            if (*attrs.sibling > static_cast<std::uint64_t>(end_ - sectionStart_))
                return false;
            const std::uint8_t* next = sectionStart_ + *attrs.sibling;
            if (next < at)
                return false;
            at = next;
            return true;
        }
        return SkipChildren(at, depth + 1);
    }

    // The walk that ScopeIndex makes with libdw, over a list of siblings from `at`: the
    // functions that may hold code, their bodies left unread.
    bool Siblings(const std::uint8_t*& at, std::vector<Found>& found, int depth) const {
        auto note = [&](Dwarf_Off offset, int tag) {
            found.push_back({offset, tag});
            return false;  // past its body
        };
        auto none = [] {};
        return BodySiblings(at, note, none, depth);
    }

    template <typename Enter, typename Leave>
    bool BodySiblings(const std::uint8_t*& at, Enter& enter, Leave& leave, int depth) const {
        if (depth > 1000)
            return false;
        for (;;) {
            const std::uint8_t* die = at;
            Attributes attrs;
            if (!ReadDie(at, attrs))
                return false;
            if (attrs.abbrev == nullptr)
                return true;
            const int tag = static_cast<int>(attrs.abbrev->tag);
            const bool children = attrs.abbrev->children;
            if (MayHoldScopes(tag) && !IsFunction(tag)) {
                if (children && !BodySiblings(at, enter, leave, depth + 1))
                    return false;
                continue;
            }
            const bool holds = IsFunction(tag) && attrs.mayHaveCode &&
                               enter(static_cast<Dwarf_Off>(die - sectionStart_), tag);
            if (holds && children) {
                if (!BodySiblings(at, enter, leave, depth + 1))
                    return false;
                leave();
                continue;
            }
            if (holds)
                leave();
            if (children && !Past(at, attrs, depth))
                return false;
        }
    }

    std::vector<Abbrev> abbrevs_;
    std::vector<AttributeForm> attributeForms_;
    const std::uint8_t* sectionStart_ = nullptr;
    const std::uint8_t* unit_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    const std::uint8_t* first_ = nullptr;
    bool hasChildren_ = false;
    std::uint8_t addressSize_ = 8;
    Dwarf_Half version_ = 5;
};

ScopeIndex::ScopeIndex(Dwarf_Die* cu) {
    bool read = false;
    dwarf_ = dwarf_cu_getdwarf(cu->cu);
    bytes_ = UnitBytes::Of(cu);
    if (auto candidates = bytes_ ? bytes_->Candidates() : std::nullopt) {
        read = true;
        for (const auto& [offset, tag] : *candidates) {
            Dwarf_Die die;
            if (dwarf_offdie(dwarf_, offset, &die) == nullptr) {
                read = false;
                break;
            }
            const auto firstRange = static_cast<std::uint32_t>(ranges_.size());
            const std::uint32_t rangeCount = AddRanges(&die);
            if (rangeCount > 0)
                outers_.push_back({die, firstRange, rangeCount, tag == DW_TAG_subprogram});
        }
    }
    if (!read) {
        outers_.clear();
        ranges_.clear();
        bytes_.reset();
        FindOuter(cu);
    }
    for (std::uint32_t k = 0; k < outers_.size(); ++k) {
        const Outer& outer = outers_[k];
        for (std::uint32_t r = 0; r < outer.rangeCount; ++r) {
            const Range& range = ranges_[outer.firstRange + r];
            tops_.push_back({range.low, range.high, 0, k});
        }
    }
    std::sort(tops_.begin(), tops_.end(), [](const Top& a, const Top& b) {
        return a.low != b.low ? a.low < b.low : a.outer < b.outer;
    });
    Dwarf_Addr reach = 0;
    for (Top& top : tops_)
        top.reach = reach = std::max(reach, top.high);
}

std::uint32_t ScopeIndex::AddRanges(Dwarf_Die* die) const {
    Dwarf_Addr base = 0, low = 0, high = 0;
    const auto first = ranges_.size();
    for (ptrdiff_t offset = 0; (offset = dwarf_ranges(die, offset, &base, &low, &high)) > 0;)
        if (low < high)
            ranges_.push_back({low, high});
    return static_cast<std::uint32_t>(ranges_.size() - first);
}

void ScopeIndex::FindOuter(Dwarf_Die* parent) {
    Dwarf_Die child;
    if (dwarf_child(parent, &child) != 0)
        return;
    do {
        const int tag = dwarf_tag(&child);
        if (!MayHoldScopes(tag))
            continue;
        if (!IsFunction(tag)) {
            FindOuter(&child);  // a block or a type: what it holds is outermost still
            continue;
        }
        const auto firstRange = static_cast<std::uint32_t>(ranges_.size());
        const std::uint32_t rangeCount = AddRanges(&child);
        // A declaration or an abstract instance holds no code, nor do its children.
        if (rangeCount > 0)
            outers_.push_back({child, firstRange, rangeCount, tag == DW_TAG_subprogram});
    } while (dwarf_siblingof(&child, &child) == 0);
}

std::uint32_t ScopeIndex::NodeOf(std::uint32_t k) const {
    // The DIE is a copy, which libdw reads as it would the original.
    Outer& outer = outers_[k];
    if (outer.node != UINT32_MAX)
        return outer.node;
    const auto index = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(
        {dwarf_dieoffset(&outer.die), 0, outer.firstRange, outer.rangeCount, outer.subprogram});
    const std::size_t rangesBefore = ranges_.size();
    std::vector<std::uint32_t> open;
    bool failed = false;
    const bool read =
        bytes_ &&
        bytes_->Body(
            nodes_[index].die,
            [&](Dwarf_Off offset, int tag) {
                Dwarf_Die die;
                if (dwarf_offdie(dwarf_, offset, &die) == nullptr) {
                    failed = true;
                    return false;
                }
                const auto firstRange = static_cast<std::uint32_t>(ranges_.size());
                const std::uint32_t rangeCount = AddRanges(&die);
                if (rangeCount == 0)
                    return false;
                open.push_back(static_cast<std::uint32_t>(nodes_.size()));
                nodes_.push_back({offset, 0, firstRange, rangeCount, tag == DW_TAG_subprogram});
                return true;
            },
            [&] {
                nodes_[open.back()].end = static_cast<std::uint32_t>(nodes_.size());
                open.pop_back();
            });
    if (!read || failed || !open.empty()) {
        nodes_.resize(index + 1);
        ranges_.resize(rangesBefore);
        WalkBody(&outer.die);
    }
    nodes_[index].end = static_cast<std::uint32_t>(nodes_.size());
    outer.node = index;
    return index;
}

ScopeIndex::~ScopeIndex() = default;

void ScopeIndex::Complete() const {
    for (std::uint32_t k = 0; k < outers_.size(); ++k)
        NodeOf(k);
    bytes_.reset();  // every body is indexed: its reader has nothing left to read
}

void ScopeIndex::WalkBody(Dwarf_Die* parent) const {
    Dwarf_Die child;
    if (dwarf_child(parent, &child) != 0)
        return;
    do {
        const int tag = dwarf_tag(&child);
        if (!MayHoldScopes(tag))
            continue;
        if (!IsFunction(tag)) {
            WalkBody(&child);  // a block or a type: its functions belong to the enclosing one
            continue;
        }
        const auto firstRange = static_cast<std::uint32_t>(ranges_.size());
        const std::uint32_t rangeCount = AddRanges(&child);
        if (rangeCount == 0)
            continue;
        const auto index = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back(
            {dwarf_dieoffset(&child), 0, firstRange, rangeCount, tag == DW_TAG_subprogram});
        WalkBody(&child);
        nodes_[index].end = static_cast<std::uint32_t>(nodes_.size());
    } while (dwarf_siblingof(&child, &child) == 0);
}

bool ScopeIndex::Holds(const Node& node, Dwarf_Addr pc) const {
    for (std::uint32_t r = 0; r < node.rangeCount; ++r) {
        const Range& range = ranges_[node.firstRange + r];
        if (range.low <= pc && pc < range.high)
            return true;
    }
    return false;
}

std::vector<Dwarf_Off> ScopeIndex::ScopesAt(Dwarf_Addr pc) const {
    std::vector<Dwarf_Off> chain;
    // The first outermost function in unit order whose ranges hold pc.
    auto it = std::upper_bound(tops_.begin(), tops_.end(), pc,
                               [](Dwarf_Addr value, const Top& top) { return value < top.low; });
    std::uint32_t found = UINT32_MAX;
    // Back from the last one beginning at or below pc, until none before reaches past it.
    while (it != tops_.begin() && pc < (it - 1)->reach) {
        --it;
        if (pc < it->high && it->outer < found)
            found = it->outer;
    }
    if (found == UINT32_MAX)
        return chain;
    // Down through the first child holding pc at each level, as a depth-first search finds it.
    std::uint32_t node = NodeOf(found);
    std::vector<std::uint32_t> path{node};
    for (std::uint32_t child = node + 1; child < nodes_[node].end;) {
        if (Holds(nodes_[child], pc)) {
            node = child;
            path.push_back(node);
            child = node + 1;
        } else {
            child = nodes_[child].end;
        }
    }
    // Innermost first, up to the first subprogram: the calls it was inlined through end there.
    for (auto at = path.rbegin(); at != path.rend(); ++at) {
        chain.push_back(nodes_[*at].die);
        if (nodes_[*at].subprogram)
            break;
    }
    return chain;
}

}  // namespace core::detail
