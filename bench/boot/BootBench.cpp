// The boot of the sample APK, from the device's opening to the main scene loaded, against the
// same phases run one after the other (module load, metadata, verification, bundle opens,
// warm-up, scene load); and the peak resident memory against the size of the APK it reads.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "AOTBootstrap/boot/GameStartup.h"
#include "AOTBootstrap/bundles/HybridCLRPrefabLoader.h"
#include "FreshSampleDevice.h"
#include "engine/Application.h"
#include "engine/Device.h"
#include "engine/Engine.h"
#include "engine/EngineLog.h"
#include "engine/ResourceBundle.h"
#include "engine/SceneManager.h"
#include "engine/Shader.h"
#include "engine/TextAsset.h"
#include "engine/WebRequest.h"
#include "runtime/Runtime.h"
#include "runtime/Settings.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kPersistent = (fs::temp_directory_path() / "aot-bench-boot-files").string();

void FreshProcessState() {
    bench_support::FreshSampleDevice(AOT_SAMPLE_APK, kPersistent);
}

double PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss);
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

enum Phase { kMetadata, kModule, kVerification, kBundles, kWarmup, kScene, kPhaseCount };
constexpr const char* kPhaseNames[kPhaseCount] = {"metadata", "module", "verify",
                                                  "bundles",  "warmup", "scene"};

// The log line that ends each phase of the boot, in order; the first phase starts at the
// loader's first line.
constexpr const char* kPhaseEnds[kPhaseCount] = {
    "[HotUpdateLoader] AOT metadata loaded: ",
    "[HotUpdateLoader] --- Verifying loaded types ---",
    "[HotUpdateLoader] ========== Hot update assemblies loaded and verified OK",
    "[GameStartup] Core + Essential Prefab loaded",
    "[GameStartup] Shader warmup done",
    "[GameStartup] Scene loaded successfully: ",
};
constexpr const char* kBootBegins = "[HotUpdateLoader] ========== Starting hot update";
constexpr const char* kBundlesBegin = "[GameStartup] Loading scenes_core, essential";
constexpr const char* kWarmupBegins = "[GameStartup] Warming up all shaders";

// The boot as the player runs it: the boot scene, then frames until the main scene is there.
// Each phase's time, read off the boot's own log lines, is added to its slot of `phaseMs`.
double Boot(double (&phaseMs)[kPhaseCount]) {
    const auto start = Clock::now();
    auto mark = start;
    int next = 0;
    auto subscription = engine::EngineLog::AddListener([&](const engine::LogEntry& entry) {
        const auto now = Clock::now();
        const std::string_view text = entry.text;
        if (text.starts_with(kBootBegins) || text.starts_with(kBundlesBegin) ||
            text.starts_with(kWarmupBegins)) {
            mark = now;
        } else if (next < kPhaseCount && text.starts_with(kPhaseEnds[next])) {
            phaseMs[next++] += Ms(now - mark);
            mark = now;
        }
    });
    engine::SceneManager::LoadScene("Boot");
    engine::Engine::RunUntil([&] { return next == kPhaseCount; }, {.maxFrames = 1000000});
    return Ms(Clock::now() - start);
}

std::vector<std::uint8_t> Fetch(const std::string& location) {
    auto request = engine::WebRequest::Get(location);
    request.SendWebRequest();
    while (!request.isDone()) {
    }
    return request.data();
}

// The same work, one phase after the other, each synchronous; each phase's time is added to
// its slot of `phaseMs`.

double Phases(double (&phaseMs)[kPhaseCount]) {
    const std::string assets = engine::Application::streamingAssetsPath();
    const std::string bundles = assets + "/AssetbundlesCache/";
    auto& rt = runtime::Runtime::Instance();
    const auto start = Clock::now();
    auto mark = start;
    auto lap = [&](Phase phase) {
        const auto now = Clock::now();
        phaseMs[phase] += Ms(now - mark);
        mark = now;
    };

    for (const char* name : {"aot_core", "aot_engine", "aot_java"})
        rt.SupplyMetadata(Fetch(assets + "/AOTMetadata/" + name + ".dll.bytes"), 1);
    lap(kMetadata);

    auto hotupdate = engine::ResourceBundle::LoadFromFile(bundles + "hotupdate");
    auto image = hotupdate->LoadAsset<engine::TextAsset>("Assembly-CSharp.dll.bytes");
    auto symbols = hotupdate->LoadAsset<engine::TextAsset>("Assembly-CSharp.pdb.bytes");
    const runtime::Module& module = rt.LoadModule(image->bytes(), symbols->bytes());
    hotupdate->Unload(false);
    lap(kModule);

    const auto* type = module.GetType("SceneController_Logo");
    benchmark::DoNotOptimize(type->GetFields().size());
    benchmark::DoNotOptimize(rt.FindType("SceneController_Logo, Assembly-CSharp"));
    lap(kVerification);

    for (const char* name :
         {"scenes_core", "resprefab_ui_login", "resprefab_joystick", "resprefab_uguifpstools"})
        benchmark::DoNotOptimize(engine::ResourceBundle::LoadFromFile(bundles + name));
    lap(kBundles);
    engine::Shader::WarmupAllShaders();
    lap(kWarmup);
    engine::SceneManager::LoadScene("SceneLogo");
    lap(kScene);
    return Ms(Clock::now() - start);
}

void BM_BootAgainstPhasesOneAfterAnother(benchmark::State& state) {
    runtime::Settings settings;
    settings.AddTrustedKeyFile(AOT_DEV_PUBLIC_KEY);
    runtime::Runtime::Instance().Configure(settings);
    const double rssBeforeKb = PeakRssKb();
    double boot = 0, phases = 0;
    double bootPhaseMs[kPhaseCount] = {};
    double phaseMs[kPhaseCount] = {};
    for (auto _ : state) {
        state.PauseTiming();
        FreshProcessState();
        state.ResumeTiming();
        boot += Boot(bootPhaseMs);
        state.PauseTiming();
        FreshProcessState();
        state.ResumeTiming();
        phases += Phases(phaseMs);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["boot_ms"] = boot / n;
    state.counters["phases_ms"] = phases / n;
    state.counters["boot_over_phases"] = boot / phases;
    for (int phase = 0; phase < kPhaseCount; ++phase) {
        const std::string name = kPhaseNames[phase];
        state.counters["boot_" + name + "_ms"] = bootPhaseMs[phase] / n;
        state.counters["serial_" + name + "_ms"] = phaseMs[phase] / n;
    }
    // Everything the boot opens lies inside the APK, so its size bounds the files' total.
    const double apkKb = static_cast<double>(fs::file_size(AOT_SAMPLE_APK)) / 1024.0;
    const double peakKb = PeakRssKb();
    state.counters["apk_kb"] = apkKb;
    state.counters["peak_rss_kb"] = peakKb;
    state.counters["peak_over_files"] = peakKb / apkKb;
    // What the boots added to the peak of the process as it was before the first one.
    state.counters["peak_growth_kb"] = peakKb - rssBeforeKb;
    state.counters["peak_growth_over_files"] = (peakKb - rssBeforeKb) / apkKb;
}
BENCHMARK(BM_BootAgainstPhasesOneAfterAnother)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
