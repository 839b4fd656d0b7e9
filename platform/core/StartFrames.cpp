#include "core/StartFrames.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace core::detail {
namespace {

// The load address of the object that holds `address`; 0 when it lies in none.
std::uintptr_t ObjectOf(std::uintptr_t address) {
    Dl_info info;
    if (address == 0 || ::dladdr(reinterpret_cast<void*>(address), &info) == 0)
        return 0;
    return reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

// Where one loaded object's segments lie, found once: a capture then tells its frames by
// comparing addresses, without the loader's lock that dladdr takes for every frame.
class LoadedObject {
  public:
    explicit LoadedObject(std::uintptr_t base) : base_(base) {
        if (base_ != 0)
            ::dl_iterate_phdr(&LoadedObject::Visit, this);
    }
    bool known() const { return !segments_.empty(); }
    bool Holds(std::uintptr_t address) const {
        for (const auto& [start, end] : segments_)
            if (start <= address && address < end)
                return true;
        return false;
    }

  private:
    // Keeps the loadable segments of the object that one of them holds the base of.
    static int Visit(dl_phdr_info* info, std::size_t, void* data) {
        auto* self = static_cast<LoadedObject*>(data);
        std::vector<std::pair<std::uintptr_t, std::uintptr_t>> segments;
        bool mine = false;
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
            const ElfW(Phdr)& header = info->dlpi_phdr[i];
            if (header.p_type != PT_LOAD)
                continue;
            const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
            segments.emplace_back(start, start + header.p_memsz);
            mine = mine || (start <= self->base_ && self->base_ < start + header.p_memsz);
        }
        if (!mine)
            return 0;
        self->segments_ = std::move(segments);
        return 1;
    }

    std::uintptr_t base_;
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> segments_;
};

// getauxval, because the sanitisers intercept most of the C library's thread and start-up
// functions and an intercepted one would name their runtime instead.
const LoadedObject& CLibrary() {
    static const LoadedObject object(ObjectOf(reinterpret_cast<std::uintptr_t>(&::getauxval)));
    return object;
}

const LoadedObject& Executable() {
    static const LoadedObject object(ObjectOf(::getauxval(AT_ENTRY)));
    return object;
}

bool OnMainThread() {
    static thread_local const bool main = ::gettid() == ::getpid();
    return main;
}

}  // namespace

std::size_t StartFrames::ProgramFrameCount(std::span<const std::uintptr_t> addresses) {
    const LoadedObject& clib = CLibrary();
    const LoadedObject& executable = Executable();
    std::size_t end = addresses.size();
    if (!clib.known() || end < 2)
        return end;
    // The entry point, outermost, called nothing but the C library's start.
    if (executable.Holds(addresses[end - 1]) && clib.Holds(addresses[end - 2]))
        --end;
    const std::size_t outside = end;
    while (end > 0 && clib.Holds(addresses[end - 1]))
        --end;
    if (end == outside)
        return addresses.size();
    // On the main thread the executable's frame that the C library's start called is main.
    if (end > 0 && OnMainThread() && executable.Holds(addresses[end - 1]))
        --end;
    return end;
}

}  // namespace core::detail
