/*
 * Holds the one package currently open and points Application at its paths. Open first opens the
 * new package and prepares the persistent folder, so a failure there leaves the previous package
 * in use; only then does it unload resources and switch. Close unloads while the package is still
 * current, then drops it and resets Application.
 */
#include "engine/Device.h"

#include <filesystem>

#include "core/File.h"
#include "engine/Application.h"
#include "engine/EngineLog.h"
#include "engine/Resources.h"
#include "storage/Package.h"

namespace engine {

using storage::Package;
namespace {

std::shared_ptr<const Package>& Current() {
    // Local to the function, so it is built on first use, whatever the order in which other
    // statics are initialised.
    static std::shared_ptr<const Package> current;
    return current;
}

}  // namespace

void Device::Open(std::string_view package, std::string_view persistentDataPath) {
    std::shared_ptr<const Package> opened = Package::Open(package);
    for (const auto& warning : opened->warnings())
        EngineLog::Warning(warning);
    std::error_code error;
    std::string persistent =
        std::filesystem::absolute(std::filesystem::path(persistentDataPath), error)
            .lexically_normal()
            .string();
    if (error || persistentDataPath.empty())
        throw core::IoError("cannot use '" + std::string(persistentDataPath) +
                            "' as the persistent-data folder");
    // lexically_normal keeps a trailing slash; "/data/app/" becomes "/data/app", while "/" stays
    // as it is.
    if (persistent.size() > 1 && persistent.back() == '/')
        persistent.pop_back();
    core::Directory::CreateDirectories(persistent);
    Resources::UnloadAll();
    Current() = opened;
    Application::Configure({.platform = opened->platform(),
                            .streamingAssetsPath = opened->streamingAssetsPath(),
                            .persistentDataPath = persistent});
}

void Device::Close() {
    Resources::UnloadAll();
    Current().reset();
    Application::Reset();
}

const Package* Device::package() {
    return Current().get();
}

// The caller's copy keeps the package alive across Close or another Open, which the raw pointer
// from package() does not.
std::shared_ptr<const Package> Device::sharedPackage() {
    return Current();
}

}  // namespace engine
