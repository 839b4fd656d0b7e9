#include "Player.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "AOTBootstrap/boot/GameStartup.h"
#include "core/File.h"
#include "engine/Device.h"
#include "engine/Engine.h"
#include "engine/EngineLog.h"
#include "engine/Package.h"
#include "engine/SceneManager.h"
#include "java/Class.h"
#include "java/Object.h"
#include "java/Vm.h"
#include "runtime/Runtime.h"
#include "runtime/Settings.h"

namespace player {

namespace {

// The package name the player's stand-in activity reports.
constexpr std::string_view kActivityPackage = "org.aotengine.sample";
// A phone's display rate.
constexpr std::chrono::duration<double> kFrameTime{1.0 / 60.0};

}  // namespace

Player::Player(PlayerOptions options)
    : options_(std::move(options)),
      updates_(options_.persistent, options_.updateUrl, options_.trustedKeys) {}

void Player::RelaunchIfAsked(char** argv) const {
    if (updates_.RelaunchRequested())
        updates_.Relaunch(argv);
}

std::string Player::StandInsJar() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    auto jar = self.parent_path().parent_path() / "lib" / "aot-standins.jar";
    return std::filesystem::exists(jar, error) ? jar.string() : std::string();
}

void Player::ConfigureRuntime() const {
    runtime::Settings settings;
    for (const std::string& key : options_.trustedKeys)
        settings.AddTrustedKeyFile(key);
    settings.allowUnsigned = options_.allowUnsignedModules;
    if (settings.allowUnsigned)
        engine::EngineLog::Warning(
            "[aot-player] module signatures are not checked (--allow-unsigned-modules)");
    runtime::Runtime::Instance().Configure(std::move(settings));
}

void Player::StartJvm() const {
    java::VmOptions vm;
    if (std::string jar = StandInsJar(); !jar.empty())
        vm.classPath.push_back(jar);
    for (const std::string& jar : options_.classpath)
        vm.classPath.push_back(jar);
    try {
        java::Vm::Create(vm);
        // On a phone the platform starts the game's activity before the engine; here the
        // player does, so the player class knows a current activity as the SDK bridges expect.
        java::Class("org.aotengine.standins.GameActivity")
            .CallStatic<java::Object>("launch", std::string(kActivityPackage));
    } catch (const std::exception& e) {
        // The game can boot without Java; its SDK calls then fail with the bridge's error.
        engine::EngineLog::Warning(std::string("[aot-player] no JVM: ") + e.what());
    }
}

bool Player::MainSceneLoaded() const {
    auto* boot = engine::Object::FindObjectOfType<aot::GameStartup>();
    if (!boot)
        return false;
    auto scene = engine::SceneManager::GetActiveScene();
    return scene.IsValid() && scene.name() == boot->mainSceneName;
}

int Player::Run() {
    try {
        engine::Device::Open(options_.app, options_.persistent);
        ConfigureRuntime();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "aot-player: %s\n", e.what());
        return 1;
    }
    StartJvm();
    const engine::Package* package = engine::Device::package();
    if (!package || package->scenes().empty()) {
        std::fprintf(stderr, "aot-player: %s has no built-in scene to boot from\n",
                     options_.app.c_str());
        return 1;
    }
    const std::string bootScene = core::Path::GetFileNameWithoutExtension(package->scenes()[0]);
    updates_.BeforeBoot();
    if (!engine::SceneManager::LoadScene(bootScene))
        return 1;
    // Frames run at a device's pace, so a boot that stopped does not spin a core for the whole
    // run. The main scene counts once it was the active scene in the last boot (after any
    // in-place restart), whatever the game does next.
    engine::Engine::RunUntil(
        [&] {
            updates_.OnFrame(MainSceneLoaded());
            return false;
        },
        {.maxSeconds = std::chrono::duration<double>(options_.maxSeconds),
         .frameTime = kFrameTime});
    return updates_.ReachedInLastBoot() ? 0 : 1;
}

}  // namespace player
