// Many boots of the sample APK in one process, as a game that restarts its boot after a hot
// update does: the runtime keeps the module it loaded (the same image loads once), while
// bundles, scenes and the boot layer's state are reset between boots. What each boot leaves
// resident afterwards is the figure: unloaded bundles must not keep their assets.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "AOTBootstrap/boot/GameStartup.h"
#include "AOTBootstrap/bundles/HybridCLRPrefabLoader.h"
#include "engine/Device.h"
#include "engine/Engine.h"
#include "engine/EngineLog.h"
#include "engine/ResourceBundle.h"
#include "engine/SceneManager.h"
#include "runtime/Runtime.h"
#include "runtime/Settings.h"
#include "testing/EngineTestPeer.h"
#include "testing/RuntimeTestPeer.h"
#include "testing/SceneManagerTestPeer.h"

namespace {

namespace fs = std::filesystem;

const std::string kPersistent =
    (fs::temp_directory_path() / ("aot-bench-repeat-boot-" + std::to_string(::getpid()))).string();

constexpr int kWarmupBoots = 20;
constexpr int kMeasuredBoots = 200;

// Resident memory now (not the peak), in KiB.
double ResidentKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

void ResetAllButModules() {
    engine::ResourceBundle::UnloadAllAssetBundles(false);
    engine::EngineTestPeer::Reset();
    engine::SceneManagerTestPeer::Reset();
    aot::GameStartup::ResetForHotupdate();
    aot::HybridCLRPrefabLoader::ResetForHotupdate();
    runtime::RuntimeTestPeer::ForgetSuppliedMetadata(runtime::Runtime::Instance());
    fs::remove_all(kPersistent);
    engine::Device::Open(AOT_SAMPLE_APK, kPersistent);
}

// The boot scene, then frames until the main scene is loaded.
void Boot() {
    bool done = false;
    auto subscription = engine::EngineLog::AddListener([&](const engine::LogEntry& entry) {
        if (std::string_view(entry.text).starts_with("[GameStartup] Scene loaded successfully: "))
            done = true;
    });
    engine::SceneManager::LoadScene("Boot");
    engine::Engine::RunUntil([&] { return done; }, {.maxFrames = 1000000});
    if (!done)
        throw std::runtime_error("the boot did not reach the main scene");
}

void BM_RepeatedBootsResidentGrowth(benchmark::State& state) {
    runtime::Settings settings;
    settings.AddTrustedKeyFile(AOT_DEV_PUBLIC_KEY);
    runtime::Runtime::Instance().Configure(settings);
    double growthPerBoot = 0, warmKb = 0, endKb = 0;
    for (auto _ : state) {
        for (int i = 0; i < kWarmupBoots; ++i) {
            ResetAllButModules();
            Boot();
        }
        ResetAllButModules();
        warmKb = ResidentKb();
        for (int i = 0; i < kMeasuredBoots; ++i) {
            Boot();
            ResetAllButModules();
        }
        endKb = ResidentKb();
        growthPerBoot = (endKb - warmKb) / kMeasuredBoots;
    }
    fs::remove_all(kPersistent);
    state.counters["boots"] = kMeasuredBoots;
    state.counters["resident_after_warmup_kb"] = warmKb;
    state.counters["resident_after_boots_kb"] = endKb;
    state.counters["resident_growth_per_boot_kb"] = growthPerBoot;
}
BENCHMARK(BM_RepeatedBootsResidentGrowth)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
