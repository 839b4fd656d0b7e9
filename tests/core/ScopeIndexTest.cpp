#include "core/ScopeIndex.h"

#include <dlfcn.h>
#include <dwarf.h>
#include <elfutils/libdwfl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "OfflineDebugInfo.h"
#include "core/StackTrace.h"

using core::detail::ScopeIndex;

namespace {

// What the symboliser read before the index: libdw's scope search from the unit's root, then
// the containers of the innermost scope, up to the first subprogram.
std::vector<Dwarf_Off> LibdwChain(Dwarf_Die* cu, Dwarf_Addr pc) {
    std::vector<Dwarf_Off> chain;
    Dwarf_Die* found = nullptr;
    const int foundCount = dwarf_getscopes(cu, pc, &found);
    std::unique_ptr<Dwarf_Die, decltype(&std::free)> ownedFound(found, &std::free);
    Dwarf_Die* scopes = nullptr;
    const int count = foundCount > 0 ? dwarf_getscopes_die(&found[0], &scopes) : 0;
    std::unique_ptr<Dwarf_Die, decltype(&std::free)> owned(scopes, &std::free);
    for (int k = 0; k < count; ++k) {
        const int tag = dwarf_tag(&scopes[k]);
        if (tag == DW_TAG_inlined_subroutine || tag == DW_TAG_subprogram)
            chain.push_back(dwarf_dieoffset(&scopes[k]));
        if (tag == DW_TAG_subprogram)
            break;
    }
    return chain;
}

using testing_support::CoreLibrary;
using testing_support::kOffline;

}  // namespace

// At the addresses of an object's line tables (every one in optimised code full of inlining,
// a sample of them in the core library), the index names the same inlined calls and subprogram
// as libdw's search, in the same order.
TEST(ScopeIndex, GivesLibdwsChainOfInlinedCallsAtTheLinesOfRealObjects) {
    const char* fixture = std::getenv("INLINE_FIXTURE_LIBRARY");
    ASSERT_NE(fixture, nullptr);
    struct Case {
        std::string path;
        std::size_t stride;  // every stride-th line address
    };
    const Case cases[] = {{fixture, 1}, {CoreLibrary(), 97}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::unique_ptr<Dwfl, decltype(&dwfl_end)> dwfl(dwfl_begin(&kOffline), &dwfl_end);
        ASSERT_NE(dwfl_report_offline(dwfl.get(), "object", c.path.c_str(), -1), nullptr);
        dwfl_report_end(dwfl.get(), nullptr, nullptr);
        std::size_t compared = 0, inlined = 0;
        Dwarf_Addr bias = 0;
        for (Dwarf_Die* cu = nullptr; (cu = dwfl_nextcu(dwfl.get(), cu, &bias)) != nullptr;) {
            Dwarf_Lines* lines = nullptr;
            std::size_t count = 0;
            if (dwarf_getsrclines(cu, &lines, &count) != 0)
                continue;
            const ScopeIndex index(cu);
            for (std::size_t k = 0; k < count; k += c.stride) {
                Dwarf_Addr pc = 0;
                if (dwarf_lineaddr(dwarf_onesrcline(lines, k), &pc) != 0)
                    continue;
                const auto expected = LibdwChain(cu, pc);
                ASSERT_EQ(index.ScopesAt(pc), expected) << "at 0x" << std::hex << pc;
                ++compared;
                inlined += expected.size() > 1;
            }
        }
        EXPECT_GT(compared, 0u);
        if (c.stride == 1) {
            EXPECT_GT(inlined, 0u);  // the optimised fixture did inline
        }
    }
}
