#include "core/LoadedPages.h"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace core::detail {
namespace {

using Ranges = std::vector<std::pair<std::uintptr_t, std::uintptr_t>>;

int CollectReadOnly(dl_phdr_info* info, std::size_t, void* data) {
    auto* ranges = static_cast<Ranges*>(data);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || (header.p_flags & PF_W) ||
            !(header.p_flags & (PF_R | PF_X)))
            continue;
        const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
        ranges->emplace_back(start, start + header.p_filesz);
    }
    return 0;
}

}  // namespace

void LoadedPages::Populate() {
#ifdef MADV_POPULATE_READ
    Ranges ranges;
    // Collected first: the loader's lock is held during the walk, and populating takes long.
    dl_iterate_phdr(CollectReadOnly, &ranges);
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    for (const auto& [start, end] : ranges) {
        const std::uintptr_t first = start & ~(page - 1);
        if (end <= first)
            continue;
        // Fails harmlessly (EINVAL, EFAULT) on a kernel without it or an object unloaded since.
        madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_READ);
    }
#endif
}

}  // namespace core::detail
