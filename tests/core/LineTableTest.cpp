#include "core/LineTable.h"

#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "OfflineDebugInfo.h"
#include "core/StackTrace.h"

using core::detail::LineTable;
using core::detail::SourceLine;

namespace {

using testing_support::CoreLibrary;
using testing_support::kOffline;

struct Libdw {
    std::string file;
    int line = 0;
    bool found = false;
};

Libdw LibdwLine(Dwfl_Module* mod, Dwarf_Addr address) {
    Libdw result;
    if (Dwfl_Line* line = dwfl_module_getsrc(mod, address)) {
        if (const char* file =
                dwfl_lineinfo(line, nullptr, &result.line, nullptr, nullptr, nullptr)) {
            result.file = file;
            result.found = true;
        }
    }
    return result;
}

}  // namespace

// At the rows of every unit (the row's own address, the byte after it, the byte before it;
// every row of an optimised object full of inlining, a sample of the core library's), the
// reader gives the file and line that libdw's table gives, or none where libdw gives none; and
// the same file names.
TEST(LineTable, GivesLibdwsLineAtEveryRowOfRealObjects) {
    const char* fixture = std::getenv("INLINE_FIXTURE_LIBRARY");
    ASSERT_NE(fixture, nullptr);
    struct Case {
        std::string path;
        std::size_t stride;  // every stride-th row
    };
    const Case cases[] = {{fixture, 1}, {CoreLibrary(), 37}};
    for (const auto& [path, stride] : cases) {
        SCOPED_TRACE(path);
        std::unique_ptr<Dwfl, decltype(&dwfl_end)> dwfl(dwfl_begin(&kOffline), &dwfl_end);
        Dwfl_Module* mod = dwfl_report_offline(dwfl.get(), "object", path.c_str(), -1);
        ASSERT_NE(mod, nullptr);
        dwfl_report_end(dwfl.get(), nullptr, nullptr);
        std::size_t units = 0, read = 0, compared = 0, none = 0;
        Dwarf_Addr bias = 0;
        for (Dwarf_Die* cu = nullptr; (cu = dwfl_module_nextcu(mod, cu, &bias)) != nullptr;) {
            ++units;
            const auto table = LineTable::Of(cu);
            if (!table)
                continue;
            ++read;
            Dwarf_Files* files = nullptr;
            std::size_t fileCount = 0;
            ASSERT_EQ(dwarf_getsrcfiles(cu, &files, &fileCount), 0);
            for (std::size_t k = 0; k <= fileCount; ++k) {
                const char* name =
                    k < fileCount ? dwarf_filesrc(files, k, nullptr, nullptr) : nullptr;
                EXPECT_EQ(table->File(k).value_or("<none>"), name ? name : "<none>") << k;
            }
            Dwarf_Lines* lines = nullptr;
            std::size_t count = 0;
            ASSERT_EQ(dwarf_getsrclines(cu, &lines, &count), 0);
            for (std::size_t k = 0; k < count; k += stride) {
                Dwarf_Addr row = 0;
                ASSERT_EQ(dwarf_lineaddr(dwarf_onesrcline(lines, k), &row), 0);
                for (const Dwarf_Addr pc : {row - 1, row, row + 1}) {
                    // Only where libdw would look in this unit.
                    Dwarf_Addr unitBias = 0;
                    Dwarf_Die* at = dwfl_module_addrdie(mod, pc + bias, &unitBias);
                    if (at == nullptr || dwarf_dieoffset(at) != dwarf_dieoffset(cu))
                        continue;
                    SourceLine mine;
                    const auto result = table->Find(pc, mine);
                    ASSERT_NE(result, LineTable::Result::Unsupported) << std::hex << pc;
                    const Libdw expected = LibdwLine(mod, pc + bias);
                    ASSERT_EQ(result == LineTable::Result::Found, expected.found) << std::hex << pc;
                    if (expected.found) {
                        ASSERT_EQ(mine.file, expected.file) << std::hex << pc;
                        ASSERT_EQ(mine.line, expected.line) << std::hex << pc;
                    }
                    ++compared;
                    none += !expected.found;
                }
            }
        }
        // The build's own objects are in the form the reader takes.
        EXPECT_EQ(read, units);
        EXPECT_GT(compared, 1000u);
        if (stride == 1) {
            EXPECT_GT(none, 0u);  // the ends of sequences were among them
        }
    }
}
