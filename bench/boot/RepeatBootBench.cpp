// Many boots of the sample APK in one process, as a game that restarts its boot after a hot
// update does: the runtime keeps the module it loaded (the same image loads once), while
// bundles, scenes and the boot layer's state are reset between boots. What each boot leaves
// resident afterwards is the figure: unloaded bundles must not keep their assets.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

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
constexpr int kWindows = 5;
constexpr int kBootsPerWindow = 200;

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

// The boot, then the game to the end of its run: a game restarts its boot after it has run.
// What it does once in a process (its first warning's stack symbolised, with the debug
// information that reads) then comes before the boots are counted.
void BootAndRunTheGame() {
    engine::SceneManager::LoadScene("Boot");
    if (engine::Engine::RunUntil({}, {.maxFrames = 1000000}) !=
        engine::Engine::RunResult::QuitRequested)
        throw std::runtime_error("the game did not end its run");
}

// The boots are counted in windows. A boot that leaves something behind grows every window;
// what the process does once (a worker's first stack capture, the first warning of a code path
// and the debug information it reads) lands in whichever window it happens in, and only there.
// The figure is the median window's growth per boot; the largest window and the whole span are
// shown beside it.
void BM_RepeatedBootsResidentGrowth(benchmark::State& state) {
    runtime::Settings settings;
    settings.AddTrustedKeyFile(AOT_DEV_PUBLIC_KEY);
    runtime::Runtime::Instance().Configure(settings);
    double warmKb = 0, endKb = 0;
    std::vector<double> windows;  // growth per boot of each window
    for (auto _ : state) {
        ResetAllButModules();
        BootAndRunTheGame();
        for (int i = 1; i < kWarmupBoots; ++i) {
            ResetAllButModules();
            Boot();
        }
        ResetAllButModules();
        warmKb = ResidentKb();
        double startKb = warmKb;
        for (int window = 0; window < kWindows; ++window) {
            for (int i = 0; i < kBootsPerWindow; ++i) {
                Boot();
                ResetAllButModules();
            }
            const double nowKb = ResidentKb();
            windows.push_back((nowKb - startKb) / kBootsPerWindow);
            startKb = nowKb;
        }
        endKb = startKb;
    }
    fs::remove_all(kPersistent);
    std::vector<double> sorted = windows;
    std::sort(sorted.begin(), sorted.end());
    state.counters["boots"] = kWindows * kBootsPerWindow;
    state.counters["resident_after_warmup_kb"] = warmKb;
    state.counters["resident_after_boots_kb"] = endKb;
    state.counters["resident_growth_per_boot_kb"] = sorted[sorted.size() / 2];
    state.counters["resident_growth_per_boot_largest_window_kb"] = sorted.back();
    state.counters["resident_growth_per_boot_all_boots_kb"] =
        (endKb - warmKb) / (kWindows * kBootsPerWindow);
    state.counters["growth_per_boot_over_resident"] = sorted[sorted.size() / 2] / endKb;
}
BENCHMARK(BM_RepeatedBootsResidentGrowth)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
