// Hostile patches before a byte of them is decoded: the frame header checks of the apply, on a
// patch and the target size and window bound it is held to; and catalogs whose entries list
// patches. Input: a catalog when it starts with '{'; otherwise 8 bytes of target size (little
// endian), one byte of window bound, then the patch. An accepted frame is checked again here
// against libzstd's own readers, and an accepted catalog's patches against its entries.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <span>
#include <string_view>

#include "core/Error.h"
#include "net/Catalog.h"
#include "net/PatchApplier.h"

namespace {

void Catalog(std::string_view text) {
    static const net::DeliveryFolders folders{.release = {"AssetbundlesCache", "HotUpdateDlls"},
                                              .codeFolders = {"HotUpdateDlls"},
                                              .state = "HotUpdateState"};
    try {
        auto catalog = net::Catalog::Parse(text, folders);
        if (net::Catalog::Parse(catalog.ToJson(), folders).files() != catalog.files())
            std::abort();
        for (const auto& file : catalog.files()) {
            if (file.patches.size() > net::Catalog::kMaxPatches)
                std::abort();
            std::set<std::string> bases;
            for (const auto& patch : file.patches) {
                if (patch.size == 0 || patch.size >= file.size || patch.base.size() != 64 ||
                    patch.sha256.size() != 64 || !bases.insert(patch.base).second)
                    std::abort();
            }
        }
    } catch (const core::Error&) {
    }
}

void Frame(std::span<const std::uint8_t> data) {
    std::uint64_t target = 0;
    std::memcpy(&target, data.data(), 8);
    const int bound = ZSTD_WINDOWLOG_MIN +
                      data[8] % (net::detail::PatchApplier::kMaxWindowLog - ZSTD_WINDOWLOG_MIN + 1);
    auto patch = data.subspan(9);
    try {
        net::detail::PatchApplier::CheckFrame(patch, target, bound);
    } catch (const net::detail::PatchError&) {
        return;
    }
    // Accepted: one whole frame that makes exactly the target, within the window.
    if (ZSTD_getFrameContentSize(patch.data(), patch.size()) != target ||
        ZSTD_findFrameCompressedSize(patch.data(), patch.size()) != patch.size())
        std::abort();
    ZSTD_frameHeader header{};
    if (ZSTD_getFrameHeader(&header, patch.data(), patch.size()) != 0 ||
        header.windowSize > (std::uint64_t{1} << bound) || header.dictID != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0 && data[0] == '{')
        Catalog(std::string_view(reinterpret_cast<const char*>(data), size));
    else if (size >= 9)
        Frame(std::span(data, size));
    return 0;
}
