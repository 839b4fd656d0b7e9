#include "PlayerUpdates.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/File.h"
#include "engine/Engine.h"
#include "engine/EngineLog.h"
#include "engine/Workers.h"
#include "net/ReleaseCheck.h"
#include "net/ReleaseStore.h"
#include "net/TrustStore.h"
#include "net/UpdateService.h"
#include "storage/Package.h"
#include "update/BootFolders.h"

namespace player {
namespace {

// A release that asks for a restart at every start would relaunch for ever.
constexpr int kMaxRelaunches = 3;
constexpr const char* kRelaunchCount = "AOT_PLAYER_RELAUNCHES";
// The start-up check of the installed files waits for the server at most this many times.
constexpr int kCheckAttempts = 3;
constexpr std::chrono::microseconds kCheckFrameTime{16667};

// Unset or non-numeric text counts as 0. Counts 0, 1 and 2 still allow a relaunch; 3 meets the
// cap.
int Relaunches() {
    const char* value = std::getenv(kRelaunchCount);
    return value ? std::atoi(value) : 0;
}

// AOT_EMULATOR: the words (blank separated) of the emulator this program runs under, set by
// whoever started it so (a cross build's tests); unset on the device's own CPU.
std::vector<std::string> EmulatorWords() {
    std::vector<std::string> words;
    const char* text = std::getenv("AOT_EMULATOR");
    std::istringstream in(text ? text : "");
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

}  // namespace

PlayerUpdates::PlayerUpdates(std::string persistent, std::optional<std::string> updateUrl,
                             std::vector<std::string> trustedKeyFiles)
    : persistent_(std::move(persistent)),
      updateUrl_(std::move(updateUrl)),
      trustedKeyFiles_(std::move(trustedKeyFiles)),
      folders_(update::BootFolders()),
      starts_(persistent_, folders_) {}

void PlayerUpdates::PinRoot(const storage::Package& package) {
    for (const auto& builtin : package.builtins())
        pins_ = pins_ || builtin.path == net::TrustRoot::kBuiltinPath;
    if (!pins_)
        return;
    try {
        auto bytes = package.ReadBuiltin(net::TrustRoot::kBuiltinPath);
        pinned_ = net::TrustRoot::Pinned(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const std::exception& e) {
        engine::EngineLog::Error(std::string("[aot-player] the package's builtin/") +
                                 net::TrustRoot::kBuiltinPath + " is refused: " + e.what() +
                                 "; no module or release is trusted");
    }
    if (!trustedKeyFiles_.empty())
        engine::EngineLog::Warning(
            "[aot-player] --trusted-key adds no key: the package pins a root of trust");
}

std::vector<runtime::PublicKey> PlayerUpdates::ModuleKeys() const {
    if (pins_) {
        if (!pinned_)
            return {};
        return net::TrustStore(persistent_, folders_, *pinned_).Current().modules().keys;
    }
    std::vector<runtime::PublicKey> keys;
    for (const auto& file : trustedKeyFiles_)
        keys.push_back(runtime::PublicKey::FromFile(file));
    return keys;
}

void PlayerUpdates::BeforeBoot() {
    try {
        if (net::ReleaseStore(persistent_, folders_).Recover())
            engine::EngineLog::Info("[aot-player] completed an interrupted hot-update install");
        starts_.Begin();
        CheckInstalled();
    } catch (const std::exception& e) {
        engine::EngineLog::Error(std::string("[aot-player] hot-update recovery failed: ") +
                                 e.what());
    }
    if (!updateUrl_)
        return;
    net::UpdateSettings settings;
    settings.url = *updateUrl_;
    settings.folders = folders_;
    if (pins_ && !pinned_)
        return;  // said when the root was read: nothing is trusted
    if (pinned_) {
        settings.root = pinned_;
    } else {
        engine::EngineLog::Warning(
            "[aot-player] the package pins no root of trust: any one --trusted-key signs a "
            "release, with no threshold and no key rotation");
        for (const auto& file : trustedKeyFiles_)
            settings.trustedKeys.push_back(runtime::PublicKey::FromFile(file));
    }
    net::UpdateService::Configure(std::move(settings));
}

void PlayerUpdates::CheckInstalled() {
    net::ReleaseCheck check(persistent_, folders_);
    if (!check.Due(starts_.PreviousStartFailed()))
        return;
    auto result = std::make_shared<std::promise<net::ReleaseCheckOutcome>>();
    auto outcome = result->get_future();
    engine::Workers::Submit([check, url = updateUrl_, result] {
        try {
            net::RetryPolicy retry;
            retry.attempts = kCheckAttempts;
            result->set_value(check.Run(url, retry));
        } catch (...) {
            result->set_exception(std::current_exception());
        }
    });
    // Frames go on while the worker hashes; nothing reads the release folders until the check
    // is done and the boot scene opens. A frame's idle time waits on the check itself, so the
    // boot goes on as soon as it ends, not at the next frame.
    engine::Engine::RunUntil(
        [&] { return outcome.wait_for(kCheckFrameTime) == std::future_status::ready; });
    // A quit stops the frames early; the worker still owns the folders until it ends.
    auto done = outcome.get();
    char cost[96];
    std::snprintf(cost, sizeof cost, "%zu installed files (%.1f MB) checked in %.1f ms",
                  done.filesChecked, static_cast<double>(done.bytesChecked) / 1e6,
                  done.seconds * 1e3);
    engine::EngineLog::Info(std::string("[aot-player] ") + cost);
    // The start is recorded against what boots now.
    if (done.kind == net::ReleaseCheckOutcome::Kind::RolledBack)
        starts_.Begin();
}

void PlayerUpdates::OnFrame(bool mainSceneActive) {
    try {
        // When Boots() goes from 1 to 2, reached_ is cleared before the scene test below, so the
        // new boot can be recorded as reached too. Both members change before the calls that may
        // throw, so a failure is logged once and not on every frame.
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

int PlayerUpdates::Process() {
    return Relaunches() + 1;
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
    const std::vector<std::string> emulator = EmulatorWords();
    if (emulator.empty()) {
        ::execv("/proc/self/exe", argv);
    } else {
        // A cross build's player under qemu-user: the kernel may not run this CPU's programs
        // itself, so the fresh process starts through the emulator again. The emulator answers
        // /proc/self/exe with this program's path.
        std::vector<std::string> words = emulator;
        words.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
        for (char** arg = argv + 1; *arg; ++arg)
            words.emplace_back(*arg);
        std::vector<char*> launch;
        for (auto& word : words)
            launch.push_back(word.data());
        launch.push_back(nullptr);
        ::execv(launch[0], launch.data());
    }
    std::fprintf(stderr, "aot-player: cannot relaunch: %s\n", std::strerror(errno));
}

}  // namespace player
