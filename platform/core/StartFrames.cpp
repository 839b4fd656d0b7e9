#include "core/StartFrames.h"

#include <dlfcn.h>
#include <sys/auxv.h>
#include <unistd.h>

namespace core::detail {
namespace {

// The load address of the object that holds `address`; 0 when it lies in none.
std::uintptr_t ObjectOf(std::uintptr_t address) {
    Dl_info info;
    if (address == 0 || ::dladdr(reinterpret_cast<void*>(address), &info) == 0)
        return 0;
    return reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

// getauxval, because the sanitisers intercept most of the C library's thread and start-up
// functions and an intercepted one would name their runtime instead.
std::uintptr_t CLibrary() {
    static const std::uintptr_t object = ObjectOf(reinterpret_cast<std::uintptr_t>(&::getauxval));
    return object;
}

std::uintptr_t Executable() {
    static const std::uintptr_t object = ObjectOf(::getauxval(AT_ENTRY));
    return object;
}

}  // namespace

std::size_t StartFrames::ProgramFrameCount(std::span<const std::uintptr_t> addresses) {
    const std::uintptr_t clib = CLibrary();
    std::size_t end = addresses.size();
    if (clib == 0 || end < 2)
        return end;
    // The entry point, outermost, called nothing but the C library's start.
    if (ObjectOf(addresses[end - 1]) == Executable() && ObjectOf(addresses[end - 2]) == clib)
        --end;
    const std::size_t outside = end;
    while (end > 0 && ObjectOf(addresses[end - 1]) == clib)
        --end;
    if (end == outside)
        return addresses.size();
    // On the main thread the executable's frame that the C library's start called is main.
    if (end > 0 && ::gettid() == ::getpid() && ObjectOf(addresses[end - 1]) == Executable())
        --end;
    return end;
}

}  // namespace core::detail
