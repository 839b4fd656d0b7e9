#include "core/ScopeIndex.h"

#include <dwarf.h>

#include <algorithm>

namespace core::detail {
namespace {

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

}  // namespace

ScopeIndex::ScopeIndex(Dwarf_Die* cu) {
    Walk(cu);
    for (std::uint32_t k = 0; k < nodes_.size(); k = nodes_[k].end) {
        const Node& node = nodes_[k];
        for (std::uint32_t r = 0; r < node.rangeCount; ++r) {
            const Range& range = ranges_[node.firstRange + r];
            tops_.push_back({range.low, range.high, 0, k});
        }
    }
    std::sort(tops_.begin(), tops_.end(), [](const Top& a, const Top& b) {
        return a.low != b.low ? a.low < b.low : a.node < b.node;
    });
    Dwarf_Addr reach = 0;
    for (Top& top : tops_)
        top.reach = reach = std::max(reach, top.high);
}

void ScopeIndex::Walk(Dwarf_Die* parent) {
    Dwarf_Die child;
    if (dwarf_child(parent, &child) != 0)
        return;
    do {
        const int tag = dwarf_tag(&child);
        if (!MayHoldScopes(tag))
            continue;
        if (tag != DW_TAG_subprogram && tag != DW_TAG_inlined_subroutine) {
            Walk(&child);  // a block or a type: its functions belong to the enclosing one
            continue;
        }
        Dwarf_Addr base = 0, low = 0, high = 0;
        const auto firstRange = static_cast<std::uint32_t>(ranges_.size());
        for (ptrdiff_t offset = 0; (offset = dwarf_ranges(&child, offset, &base, &low, &high)) > 0;)
            if (low < high)
                ranges_.push_back({low, high});
        const auto rangeCount = static_cast<std::uint32_t>(ranges_.size()) - firstRange;
        // A declaration or an abstract instance holds no code, nor do its children.
        if (rangeCount == 0)
            continue;
        const auto index = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back(
            {dwarf_dieoffset(&child), 0, firstRange, rangeCount, tag == DW_TAG_subprogram});
        Walk(&child);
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
        if (pc < it->high && it->node < found)
            found = it->node;
    }
    if (found == UINT32_MAX)
        return chain;
    // Down through the first child holding pc at each level, as a depth-first search finds it.
    std::uint32_t node = found;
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
