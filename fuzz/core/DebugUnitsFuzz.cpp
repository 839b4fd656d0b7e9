// Hostile DWARF through the readers that take a unit's bytes themselves: the scope index's walk
// of its DIEs and the line program reader. The input is an object file, opened by libdw as the
// symboliser opens one; every unit libdw accepts is indexed whole and asked for lines and file
// names at addresses inside and around it. Any outcome but a crash, a hang or a read out of
// bounds is fine.
#include <elfutils/libdwfl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/LineTable.h"
#include "core/ScopeIndex.h"

namespace {

char* gDebuginfoPath = nullptr;
const Dwfl_Callbacks kOffline = {
    .find_elf = dwfl_build_id_find_elf,
    .find_debuginfo = dwfl_standard_find_debuginfo,
    .section_address = dwfl_offline_section_address,
    .debuginfo_path = &gDebuginfoPath,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = memfd_create("fuzz-debug-units", MFD_CLOEXEC);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) {
        if (fd >= 0)
            close(fd);
        return 0;
    }
    std::unique_ptr<Dwfl, decltype(&dwfl_end)> dwfl(dwfl_begin(&kOffline), &dwfl_end);
    // libdw takes the descriptor and closes it with the session.
    Dwfl_Module* mod = dwfl_report_offline(dwfl.get(), "fuzz", "fuzz", fd);
    dwfl_report_end(dwfl.get(), nullptr, nullptr);
    if (mod == nullptr)
        return 0;
    Dwarf_Addr bias = 0;
    for (Dwarf_Die* cu = nullptr; (cu = dwfl_module_nextcu(mod, cu, &bias)) != nullptr;) {
        Dwarf_Addr base = 0, low = 0, high = 0;
        if (dwarf_ranges(cu, 0, &base, &low, &high) <= 0 || high < low || high - low > 1 << 20)
            low = high = 0;
        const core::detail::ScopeIndex index(cu);
        const auto table = core::detail::LineTable::Of(cu);
        for (Dwarf_Addr pc = low > 16 ? low - 16 : 0; pc <= high + 16; pc += 7) {
            index.ScopesAt(pc);
            core::detail::SourceLine line;
            if (table)
                table->Find(pc, line);
        }
        index.Complete();
        for (std::uint64_t k = 0; table && k < 64; ++k)
            table->File(k);
    }
    return 0;
}
