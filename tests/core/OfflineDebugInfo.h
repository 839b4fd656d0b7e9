// What the tests of the debug-information readers open objects with: libdwfl's callbacks for
// files read offline (by path, their separate debug files found the standard way), and the path
// of the core library itself, a real optimised object to compare over.
#pragma once

#include <dlfcn.h>
#include <elfutils/libdwfl.h>

#include <string>

#include "core/StackTrace.h"

namespace testing_support {

inline std::string CoreLibrary() {
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&core::StackTrace::WarmUp), &info);
    return info.dli_fname ? info.dli_fname : "";
}

inline char* gDebuginfoPath = nullptr;
inline const Dwfl_Callbacks kOffline = {
    .find_elf = dwfl_build_id_find_elf,
    .find_debuginfo = dwfl_standard_find_debuginfo,
    .section_address = dwfl_offline_section_address,
    .debuginfo_path = &gDebuginfoPath,
};

}  // namespace testing_support
