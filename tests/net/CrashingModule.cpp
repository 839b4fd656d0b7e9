// Linked into a build of the sample module that faults as the game loads it: a release whose
// code crashes before its main scene. The build's own tools load it from its file to read its
// types, which must not crash; the runtime loads it from memory, through /proc/self/fd.
#include <dlfcn.h>

#include <string_view>

namespace {

// A real fault: the undefined-behaviour sanitizer would report the store and exit instead.
[[gnu::constructor, gnu::no_sanitize("undefined")]] void CrashWhenLoadedByTheGame() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&CrashWhenLoadedByTheGame), &info) || !info.dli_fname)
        return;
    if (!std::string_view(info.dli_fname).starts_with("/proc/self/fd/"))
        return;
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

}  // namespace
