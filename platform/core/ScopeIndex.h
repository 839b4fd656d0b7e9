// core::detail::ScopeIndex: the functions and inlined calls of one compile unit, by address
// (private to core).
//
// Made in one walk of the unit's DIEs, the first time an address inside the unit is symbolised.
// libdw's own scope search walks the unit from its root for every address, which for a unit full
// of templates costs milliseconds each time; after the index, the chain at another address of
// the unit is a search of ranges. Gives what dwarf_getscopes would at that address: the innermost
// function holding it, the calls it was inlined through, up to the first subprogram. Not
// thread-safe: made and read under the symboliser's lock, and only while the libdw session of
// its unit lives.
//
//   ScopeIndex index(dwarf, cu);
//   for (Dwarf_Off die : index.ScopesAt(pc)) ...   // innermost first, the subprogram last
#pragma once

#include <elfutils/libdw.h>

#include <cstdint>
#include <vector>

namespace core::detail {

class ScopeIndex {
  public:
    explicit ScopeIndex(Dwarf_Die* cu);

    // The inlined calls holding `pc` (a DWARF address of the unit), innermost first, then the
    // subprogram they were inlined into; empty when no function of the unit holds it.
    std::vector<Dwarf_Off> ScopesAt(Dwarf_Addr pc) const;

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
    bool Holds(const Node& node, Dwarf_Addr pc) const;
    void Walk(Dwarf_Die* parent);

    std::vector<Node> nodes_;
    std::vector<Range> ranges_;
    // Where the outermost functions begin, sorted: a unit may hold thousands of them.
    struct Top {
        Dwarf_Addr low, high;
        Dwarf_Addr reach;  // the highest end of this and every one sorted before it
        std::uint32_t node;
    };
    std::vector<Top> tops_;
};

}  // namespace core::detail
