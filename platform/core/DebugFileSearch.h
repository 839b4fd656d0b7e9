// core::detail::DebugFileSearch: where the symboliser's libdw sessions find debug information
// (private to core).
//
// Debug files come from this machine only, never from a debuginfod server, and only one that
// proves it belongs to the object (by build ID, or by the CRC its debug link records) is
// handed to libdw. A module registered with core::DebugInfo gets its own symbol bytes: its
// libdw module's userdata points at its DebugInfo::Module, which must outlive the session. A
// debug file whose DWARF is compressed serves its symbol table at most (inflating it whole
// would cost megabytes for one line): then NamesOnly tells not to ask it for lines.
//
// Not thread-safe: every call, and every libdw call on a session made with these callbacks,
// happens under the symboliser's lock.
//
//   DebugFileSearch::Session dwfl(dwfl_begin(DebugFileSearch::Callbacks()));
//   ... dwfl_report_elf(...), dwfl_module_addrinfo(...) ...
//   if (!DebugFileSearch::NamesOnly(mod)) dwfl_module_getsrc(mod, address);
#pragma once

#include <elfutils/libdwfl.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace core::detail {

class DebugFileSearch {
  public:
    // The callbacks for dwfl_begin; they live as long as the process.
    static const Dwfl_Callbacks* Callbacks();

    // Whether `mod`'s debug file is used for its symbol table only. Decided when libdw looks
    // for that file, so ask after a symbol lookup in the module.
    static bool NamesOnly(const Dwfl_Module* mod);

    // Ends a session; what was noted of its modules goes with it, their addresses being
    // reusable.
    struct SessionEnd {
        void operator()(Dwfl* dwfl) const;
    };
    using Session = std::unique_ptr<Dwfl, SessionEnd>;

    // A sealed copy of bytes that libdw reads as a file and closes when done with it; -1 when
    // none can be made (or the file size limit would stop its writing).
    static int MemoryFile(std::span<const std::uint8_t> bytes);
};

}  // namespace core::detail
