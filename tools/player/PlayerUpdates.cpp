#include "PlayerUpdates.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/File.h"
#include "core/PersistentFolders.h"
#include "engine/EngineLog.h"
#include "net/ReleaseStore.h"
#include "net/UpdateService.h"

namespace player {
namespace {

// A release that asks for a restart at every start would relaunch for ever.
constexpr int kMaxRelaunches = 3;
constexpr const char* kRelaunchCount = "AOT_PLAYER_RELAUNCHES";

int Relaunches() {
    const char* value = std::getenv(kRelaunchCount);
    return value ? std::atoi(value) : 0;
}

// What a release may write: the folders the boot layer reads, of which the module and
// metadata ones and the two code bundles are code, and the delivery's own folder.
net::DeliveryFolders BootFolders() {
    namespace folders = core::PersistentFolders;
    net::DeliveryFolders result;
    for (std::string_view folder : folders::kReleaseFolders)
        result.release.emplace_back(folder);
    result.codeFolders = {std::string(folders::kHotUpdateDlls), std::string(folders::kAOTMetadata)};
    result.codeFiles = {core::Path::Combine(folders::kAssetBundles, folders::kModuleBundle),
                        core::Path::Combine(folders::kAssetBundles, folders::kMetadataBundle)};
    result.state = folders::kHotUpdateState;
    return result;
}

}  // namespace

PlayerUpdates::PlayerUpdates(std::string persistent, std::optional<std::string> updateUrl,
                             std::vector<std::string> trustedKeyFiles)
    : persistent_(std::move(persistent)),
      updateUrl_(std::move(updateUrl)),
      trustedKeyFiles_(std::move(trustedKeyFiles)),
      folders_(BootFolders()),
      starts_(persistent_, folders_) {}

void PlayerUpdates::BeforeBoot() {
    try {
        if (net::ReleaseStore(persistent_, folders_).Recover())
            engine::EngineLog::Info("[aot-player] completed an interrupted hot-update install");
        starts_.Begin();
    } catch (const std::exception& e) {
        engine::EngineLog::Error(std::string("[aot-player] hot-update recovery failed: ") +
                                 e.what());
    }
    if (!updateUrl_)
        return;
    net::UpdateSettings settings;
    settings.url = *updateUrl_;
    settings.folders = folders_;
    for (const auto& file : trustedKeyFiles_)
        settings.trustedKeys.push_back(runtime::PublicKey::FromFile(file));
    net::UpdateService::Configure(std::move(settings));
}

void PlayerUpdates::OnFrame(bool mainSceneActive) {
    try {
        if (net::UpdateService::Boots() != boot_) {
            boot_ = net::UpdateService::Boots();
            reached_ = false;
            engine::EngineLog::Info("[aot-player] boot " + std::to_string(boot_) +
                                    " begins (in-place restart)");
            starts_.Begin();
        }
        if (mainSceneActive && !reached_) {
            reached_ = true;
            starts_.Reached();
        }
    } catch (const std::exception& e) {
        engine::EngineLog::Error(std::string("[aot-player] cannot record the start: ") + e.what());
    }
}

bool PlayerUpdates::RelaunchAllowed() const {
    if (!net::UpdateService::AppRestartRequested())
        return false;
    if (Relaunches() >= kMaxRelaunches) {
        engine::EngineLog::Error("[aot-player] not relaunching: " + std::to_string(kMaxRelaunches) +
                                 " relaunches in a row");
        return false;
    }
    engine::EngineLog::Info("[aot-player] relaunching the game in a fresh process");
    return true;
}

void PlayerUpdates::Relaunch(char** argv) const {
    std::fflush(stdout);
    std::fflush(stderr);
    ::setenv(kRelaunchCount, std::to_string(Relaunches() + 1).c_str(), 1);
    ::execv("/proc/self/exe", argv);
    std::fprintf(stderr, "aot-player: cannot relaunch: %s\n", std::strerror(errno));
}

}  // namespace player
