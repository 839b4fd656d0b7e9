// An APK opened from a file as a package: any bytes open or give a core::Error, and what opens
// keeps its promises: built-ins in path order with safe paths, scenes that are built-in scenes,
// a streaming-assets location that parses back to the package, every built-in readable or
// refused with a core::Error.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "storage/BundleLocation.h"
#include "storage/Package.h"

namespace {

constexpr std::size_t kMaxReads = 16;

const std::string& PackageFile() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/fuzz-package-" +
               std::to_string(getpid()) + ".apk";
    }();
    return path;
}

void Check(const storage::Package& package) {
    if (!package.isApk() || package.platform() != "Android")
        std::abort();
    const auto& builtins = package.builtins();
    for (std::size_t i = 0; i < builtins.size(); ++i) {
        if (!storage::BundleManifest::PathFault(builtins[i].path).empty())
            std::abort();
        if (i > 0 && !(builtins[i - 1].path <= builtins[i].path))
            std::abort();
    }
    for (const std::string& scene : package.scenes()) {
        bool found = std::any_of(builtins.begin(), builtins.end(), [&](const auto& b) {
            return b.path == scene && b.type == storage::AssetType::Scene;
        });
        if (!found)
            std::abort();
    }
    storage::BundleLocation where = storage::BundleLocation::Parse(package.streamingAssetsPath());
    if (where.file != package.path() || where.entry != "assets")
        std::abort();
    for (std::size_t i = 0; i < builtins.size() && i < kMaxReads; ++i) {
        try {
            package.ReadBuiltin(builtins[i].path);
        } catch (const core::Error&) {
        }
    }
    for (std::size_t i = 0; i < package.scenes().size() && i < kMaxReads; ++i) {
        try {
            package.ReadBuiltin(package.scenes()[i]);
        } catch (const core::Error&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(PackageFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out)
            std::abort();
    }
    try {
        Check(*storage::Package::Open(PackageFile()));
    } catch (const core::Error&) {
    }
    return 0;
}
