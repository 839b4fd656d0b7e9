// Hostile release records through the record's reader. One that parses names only paths inside
// the release folders, and its own text reads back as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/Error.h"
#include "net/ReleaseState.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const net::DeliveryFolders folders{.release = {"AssetbundlesCache", "HotUpdateDlls"},
                                              .codeFolders = {"HotUpdateDlls"},
                                              .state = "HotUpdateState"};
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        auto state = net::ReleaseState::Parse(text, folders);
        for (const auto& list : {state.backedUp, state.placed})
            for (const auto& path : list)
                if (!folders.IsReleasePath(path))
                    std::abort();
        if (state.backup.find('/') != std::string::npos)
            std::abort();
        std::string canonical = state.ToJson();
        if (net::ReleaseState::Parse(canonical, folders).ToJson() != canonical)
            std::abort();
    } catch (const core::Error&) {
    }
    return 0;
}
