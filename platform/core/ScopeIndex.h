// core::detail::ScopeIndex: the functions and inlined calls of one compile unit, by address
// (private to core).
//
// Made in two steps. The first, when an address inside the unit is first symbolised, walks the
// unit down to its outermost functions only: their bodies (parameters, variables, call sites
// and the calls inlined into them) are most of a unit's DIEs, and a first capture needs the
// body of one. The body of an outermost function is indexed the first time an address inside
// it is asked for (or by Complete). Both walks read the DIEs' bytes themselves, stepping over
// types, declarations and variables at a fraction of libdw's cost for each DIE, and ask libdw
// only for the ranges of a DIE that may have code; a unit in a form they do not read is walked
// through libdw. libdw's own scope search walks the unit from its root for every address,
// which for a unit full of templates costs milliseconds each time; after the index, the chain
// at another address of the unit is a search of ranges. Gives what dwarf_getscopes would at
// that address: the innermost function holding it, the calls it was inlined through, up to
// the first subprogram. Not thread-safe, ScopesAt included (it may index a body): made and
// read under the symboliser's lock, and only while the libdw session of its unit lives.
//
//   ScopeIndex index(cu);
//   for (Dwarf_Off die : index.ScopesAt(pc)) ...   // innermost first, the subprogram last
#pragma once

#include <elfutils/libdw.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace core::detail {

class ScopeIndex {
  public:
    explicit ScopeIndex(Dwarf_Die* cu);
    ~ScopeIndex();
    ScopeIndex(const ScopeIndex&) = delete;
    ScopeIndex& operator=(const ScopeIndex&) = delete;

    // The inlined calls holding `pc` (a DWARF address of the unit), innermost first, then the
    // subprogram they were inlined into; empty when no function of the unit holds it.
    std::vector<Dwarf_Off> ScopesAt(Dwarf_Addr pc) const;

    // Indexes the body of every outermost function now, so that no later ScopesAt has to.
    void Complete() const;

    // Implementation.
  private:
    struct Node {
        Dwarf_Off die;
        std::uint32_t end;         // one past the last node of its subtree (preorder)
        std::uint32_t firstRange;  // into ranges_
        std::uint32_t rangeCount;
        bool subprogram;
    };
    struct Range {
        Dwarf_Addr low, high;
    };
    // An outermost function: a subprogram or inlined call that no other function holds.
    struct Outer {
        Dwarf_Die die;
        std::uint32_t firstRange, rangeCount;
        bool subprogram;
        // Where its node and body begin in nodes_, once indexed.
        std::uint32_t node = UINT32_MAX;
    };
    bool Holds(const Node& node, Dwarf_Addr pc) const;
    void FindOuter(Dwarf_Die* parent);
    // The node of outer function `k`, its body indexed on the first call.
    std::uint32_t NodeOf(std::uint32_t k) const;
    void WalkBody(Dwarf_Die* parent) const;
    // The ranges of `die` with code, appended to ranges_; how many.
    std::uint32_t AddRanges(Dwarf_Die* die) const;

    // Reads the unit's DIEs from their bytes; null where libdw walks them (or once every body
    // is indexed).
    class UnitBytes;
    mutable std::unique_ptr<UnitBytes> bytes_;
    Dwarf* dwarf_ = nullptr;
    mutable std::vector<Outer> outers_;
    mutable std::vector<Node> nodes_;
    mutable std::vector<Range> ranges_;
    // Where the outermost functions begin, sorted: a unit may hold thousands of them.
    struct Top {
        Dwarf_Addr low, high;
        Dwarf_Addr reach;  // the highest end of this and every one sorted before it
        std::uint32_t outer;
    };
    std::vector<Top> tops_;
};

}  // namespace core::detail
