// Hostile catalogs through the reader of catalogs and release records. One that parses must
// give the same release from its own canonical text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/Error.h"
#include "net/Catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const net::DeliveryFolders folders{.release = {"AssetbundlesCache", "HotUpdateDlls"},
                                              .codeFolders = {"HotUpdateDlls"},
                                              .state = "HotUpdateState"};
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        auto catalog = net::Catalog::Parse(text, folders);
        auto again = net::Catalog::Parse(catalog.ToJson(), folders);
        if (again.Id() != catalog.Id() || again.number() != catalog.number() ||
            again.expires() != catalog.expires() || again.files() != catalog.files())
            std::abort();
        for (const auto& file : catalog.files())
            if (!folders.IsReleasePath(file.path))
                std::abort();
    } catch (const core::Error&) {
    }
    return 0;
}
