// The boot of the sample APK, from the device's opening to the main scene loaded, against the
// same phases run one after the other (module load, metadata, verification, bundle opens,
// warm-up, scene load) and against its critical path (the same phases but only the slowest of
// the opens, and the mapping load); and the peak resident memory against the size of the APK
// it reads.
// Then a fresh process's first boot against its second one, and what the first added to the
// process's peak memory against the bytes of the package and its modules: each repeat is a new
// process (this program, started again in its child role), with no JVM and frames unpaced.
// With AOT_BOOT_BENCH_TRACE=FILE it runs no bench and writes a trace of one boot instead (see
// TraceOneBoot): where the time between and inside the phases goes, thread by thread.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "AOTBootstrap/boot/GameStartup.h"
#include "AOTBootstrap/bundles/HybridCLRPrefabLoader.h"
#include "AOTBootstrap/bundles/MappingFile.h"
#include "AOTBootstrap/bundles/ResourcePathMap.h"
#include "FreshSampleDevice.h"
#include "SelfChild.h"
#include "core/File.h"
#include "core/StackTrace.h"
#include "core/Trace.h"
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

// The same, and the memory freed before handed back to the system: of the boot and the phases
// run side by side, neither then reuses pages that the other freed (which one would otherwise
// depend on the allocator's trim thresholds), and both pay the page faults of what they
// allocate.
void FreshRunState() {
    FreshProcessState();
    malloc_trim(0);
}

// Page faults of the calling thread so far: what the main thread's allocations cost.
long ThreadFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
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
// The main thread's page faults in each phase are added to `phaseFaults` when given.
double Boot(double (&phaseMs)[kPhaseCount], double (*phaseFaults)[kPhaseCount] = nullptr) {
    const auto start = Clock::now();
    auto mark = start;
    long faultMark = ThreadFaults();
    int next = 0;
    auto subscription = engine::EngineLog::AddListener([&](const engine::LogEntry& entry) {
        const auto now = Clock::now();
        const std::string_view text = entry.text;
        if (text.starts_with(kBootBegins) || text.starts_with(kBundlesBegin) ||
            text.starts_with(kWarmupBegins)) {
            mark = now;
            faultMark = ThreadFaults();
        } else if (next < kPhaseCount && text.starts_with(kPhaseEnds[next])) {
            const long faults = ThreadFaults();
            if (phaseFaults)
                (*phaseFaults)[next] += double(faults - faultMark);
            faultMark = faults;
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

// What the boot's critical path holds besides the phases: the mapping load, and the slowest
// of the bundle opens that run side by side in the boot.
struct CriticalExtras {
    double mappingMs = 0;
    double slowestOpenMs = 0;
};

// The same work, one phase after the other, each synchronous; each phase's time is added to
// its slot of `phaseMs`. The mapping load and each open's own time go to `extras`, outside
// the phases' sum.
double Phases(double (&phaseMs)[kPhaseCount], CriticalExtras& extras,
              double (&phaseFaults)[kPhaseCount]) {
    const std::string assets = engine::Application::streamingAssetsPath();
    const std::string bundles = assets + "/AssetbundlesCache/";
    auto& rt = runtime::Runtime::Instance();
    const auto start = Clock::now();
    auto mark = start;
    long faultMark = ThreadFaults();
    auto lap = [&](Phase phase) {
        const auto now = Clock::now();
        phaseMs[phase] += Ms(now - mark);
        mark = now;
        const long faults = ThreadFaults();
        phaseFaults[phase] += double(faults - faultMark);
        faultMark = faults;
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

    // Between verification and the opens in the boot, outside the phases' sum; timed alone.
    const auto mappingStart = Clock::now();
    {
        const auto text =
            Fetch(assets + "/" + std::string(aot::HybridCLRPrefabLoader::MappingFileName));
        aot::ResourcePathMap map;
        benchmark::DoNotOptimize(aot::MappingFile::Parse(
            std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), map));
    }
    mark = Clock::now();
    faultMark = ThreadFaults();
    const double mappingMs = Ms(mark - mappingStart);
    extras.mappingMs += mappingMs;
    double slowest = 0;
    for (const char* name :
         {"scenes_core", "resprefab_ui_login", "resprefab_joystick", "resprefab_uguifpstools"}) {
        const auto openStart = Clock::now();
        benchmark::DoNotOptimize(engine::ResourceBundle::LoadFromFile(bundles + name));
        slowest = std::max(slowest, Ms(Clock::now() - openStart));
    }
    extras.slowestOpenMs += slowest;
    lap(kBundles);
    engine::Shader::WarmupAllShaders();
    lap(kWarmup);
    engine::SceneManager::LoadScene("SceneLogo");
    lap(kScene);
    return Ms(Clock::now() - start) - mappingMs;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Each iteration is one boot and, right after it, the phases one after another; every counter
// is the median over the iterations of that iteration's figure, so a boot is only ever set
// against the phases and critical path measured beside it.
void BM_BootAgainstPhasesOneAfterAnother(benchmark::State& state) {
    runtime::Settings settings;
    settings.AddTrustedKeyFile(AOT_DEV_PUBLIC_KEY);
    runtime::Runtime::Instance().Configure(settings);
    const double rssBeforeKb = PeakRssKb();
    // One round untimed first: a process's first boot pays once for what later ones find
    // ready (the fresh-process bench below measures that), and starts a stack warm-up on a
    // thread of its own that the next boot's first thrown error would wait for.
    {
        double ms[kPhaseCount] = {}, faults[kPhaseCount] = {};
        CriticalExtras extras;
        FreshRunState();
        Boot(ms);
        core::StackTrace::FinishWarmUp();
        FreshRunState();
        Phases(ms, extras, faults);
    }
    std::vector<double> boots, phaseSums, criticals, overPhases, overCritical, outside;
    std::vector<double> mappings, slowestOpens;
    std::vector<double> bootPhase[kPhaseCount], serialPhase[kPhaseCount];
    std::vector<double> bootFault[kPhaseCount], serialFault[kPhaseCount];
    for (auto _ : state) {
        double bootPhaseMs[kPhaseCount] = {}, phaseMs[kPhaseCount] = {};
        double bootFaults[kPhaseCount] = {}, phaseFaults[kPhaseCount] = {};
        CriticalExtras extras;
        state.PauseTiming();
        FreshRunState();
        state.ResumeTiming();
        const double boot = Boot(bootPhaseMs, &bootFaults);
        state.PauseTiming();
        FreshRunState();
        state.ResumeTiming();
        const double phases = Phases(phaseMs, extras, phaseFaults);
        // The boot's critical path: every phase alone but the opens, of which only the
        // slowest counts (they run side by side), plus the mapping load.
        double critical = extras.mappingMs + extras.slowestOpenMs;
        double inPhases = 0;
        for (int phase = 0; phase < kPhaseCount; ++phase) {
            critical += phase == kBundles ? 0 : phaseMs[phase];
            inPhases += bootPhaseMs[phase];
            bootPhase[phase].push_back(bootPhaseMs[phase]);
            serialPhase[phase].push_back(phaseMs[phase]);
            bootFault[phase].push_back(bootFaults[phase]);
            serialFault[phase].push_back(phaseFaults[phase]);
        }
        boots.push_back(boot);
        phaseSums.push_back(phases);
        criticals.push_back(critical);
        overPhases.push_back(boot / phases);
        overCritical.push_back(boot / critical);
        outside.push_back(boot - inPhases);
        mappings.push_back(extras.mappingMs);
        slowestOpens.push_back(extras.slowestOpenMs);
    }
    state.counters["boot_ms"] = Median(boots);
    state.counters["phases_ms"] = Median(phaseSums);
    state.counters["boot_over_phases"] = Median(overPhases);
    // What of the boot lies between its phases (before the loader's first line, between the
    // load's end and the start-up's opens, after the warm-up's line).
    state.counters["boot_outside_phases_ms"] = Median(outside);
    for (int phase = 0; phase < kPhaseCount; ++phase) {
        const std::string name = kPhaseNames[phase];
        state.counters["boot_" + name + "_ms"] = Median(bootPhase[phase]);
        state.counters["serial_" + name + "_ms"] = Median(serialPhase[phase]);
    }
    // The main thread's page faults where the boot and the phases alone differ most.
    for (Phase phase : {kMetadata, kModule}) {
        const std::string name = kPhaseNames[phase];
        state.counters["boot_" + name + "_faults"] = Median(bootFault[phase]);
        state.counters["serial_" + name + "_faults"] = Median(serialFault[phase]);
    }
    double load[1] = {0};
    state.counters["load_average"] = getloadavg(load, 1) == 1 ? load[0] : -1;
    state.counters["critical_mapping_ms"] = Median(mappings);
    state.counters["critical_slowest_open_ms"] = Median(slowestOpens);
    state.counters["critical_path_ms"] = Median(criticals);
    state.counters["boot_over_critical_path"] = Median(overCritical);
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

namespace {

constexpr const char* kChildRole = "AOT_BOOT_BENCH_FIRST_BOOT";

struct FirstBoot {
    double firstMs = 0, secondMs = 0;
    double growthKb = 0;  // peak resident memory the first boot added
    // Each boot's phases, read off its log lines: where the first one's extra time goes.
    double firstPhaseMs[kPhaseCount] = {}, secondPhaseMs[kPhaseCount] = {};
};

// This address space's peak resident set. Not getrusage's: across an exec that keeps the peak of
// the image before, and a child started by posix_spawn (vfork) shares its parent's until then.
double PeakOfThisImageKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:"))
            return std::strtod(line.c_str() + 6, nullptr);
    }
    return 0;
}

// The child role: two boots in this fresh process, the figures on stdout.
int RunFirstBootChild() {
    runtime::Settings settings;
    settings.AddTrustedKeyFile(AOT_DEV_PUBLIC_KEY);
    runtime::Runtime::Instance().Configure(settings);
    FreshProcessState();
    const double before = PeakOfThisImageKb();
    double firstPhaseMs[kPhaseCount] = {}, secondPhaseMs[kPhaseCount] = {};
    const double first = Boot(firstPhaseMs);
    const double after = PeakOfThisImageKb();
    // The game's log instance starts a stack warm-up on its own thread near the first boot's
    // end: the second boot is timed without it running beside.
    core::StackTrace::FinishWarmUp();
    FreshProcessState();
    const double second = Boot(secondPhaseMs);
    std::printf("%.6f %.6f %.1f", first, second, after - before);
    for (double ms : firstPhaseMs)
        std::printf(" %.6f", ms);
    for (double ms : secondPhaseMs)
        std::printf(" %.6f", ms);
    std::printf("\n");
    return 0;
}

// Runs this program again in its child role and reads its figures.
bool SpawnFirstBoot(FirstBoot& out) {
    const auto text = bench_support::RunSelfAsChild(kChildRole, "1");
    if (!text)
        return false;
    const char* p = text->c_str();
    char* end = nullptr;
    auto next = [&](double& value) {
        value = std::strtod(p, &end);
        const bool read = end != p;
        p = end;
        return read;
    };
    bool ok = next(out.firstMs) && next(out.secondMs) && next(out.growthKb);
    for (double& ms : out.firstPhaseMs)
        ok = ok && next(ms);
    for (double& ms : out.secondPhaseMs)
        ok = ok && next(ms);
    return ok;
}

// What the boot reads: the package, and the modules' images and symbols as they are loaded.
double PackageAndModuleKb() {
    auto apk = engine::ResourceBundle::LoadFromFile("jar:file://" + std::string(AOT_SAMPLE_APK) +
                                                    "!/assets/AssetbundlesCache/hotupdate");
    double bytes = static_cast<double>(fs::file_size(AOT_SAMPLE_APK));
    if (apk) {
        for (const char* name : {"Assembly-CSharp.dll.bytes", "Assembly-CSharp.pdb.bytes"}) {
            if (auto asset = apk->LoadAsset<engine::TextAsset>(name))
                bytes += static_cast<double>(asset->bytes().size());
        }
        apk->Unload(true);
    }
    return bytes / 1024.0;
}

// Each iteration is one fresh process; the counters are medians over them.
void BM_FreshProcessFirstBootAgainstSecond(benchmark::State& state) {
    std::vector<double> ratios, firsts, seconds, growths;
    std::vector<double> firstPhases[kPhaseCount], secondPhases[kPhaseCount];
    for (auto _ : state) {
        FirstBoot boot;
        if (!SpawnFirstBoot(boot)) {
            state.SkipWithError("the child boot failed");
            return;
        }
        firsts.push_back(boot.firstMs);
        seconds.push_back(boot.secondMs);
        ratios.push_back(boot.firstMs / boot.secondMs);
        growths.push_back(boot.growthKb);
        for (int phase = 0; phase < kPhaseCount; ++phase) {
            firstPhases[phase].push_back(boot.firstPhaseMs[phase]);
            secondPhases[phase].push_back(boot.secondPhaseMs[phase]);
        }
    }
    for (int phase = 0; phase < kPhaseCount; ++phase) {
        const std::string name = kPhaseNames[phase];
        state.counters["first_" + name + "_ms"] = Median(firstPhases[phase]);
        state.counters["second_" + name + "_ms"] = Median(secondPhases[phase]);
    }
    const double filesKb = PackageAndModuleKb();
    state.counters["first_boot_ms"] = Median(firsts);
    state.counters["second_boot_ms"] = Median(seconds);
    state.counters["first_over_second"] = Median(ratios);
    state.counters["first_growth_kb"] = Median(growths);
    state.counters["package_and_modules_kb"] = filesKb;
    state.counters["first_growth_over_files"] = Median(growths) / filesKb;
    double load[1] = {0};
    state.counters["load_average"] = getloadavg(load, 1) == 1 ? load[0] : -1;
}
BENCHMARK(BM_FreshProcessFirstBootAgainstSecond)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

namespace {

// AOT_BOOT_BENCH_TRACE=FILE: no benches; a trace of one boot as the bench times it (after a few
// untraced ones, and from the same fresh state), its log lines as instants, written to FILE.
int TraceOneBoot(const char* path) {
    runtime::Settings settings;
    settings.AddTrustedKeyFile(AOT_DEV_PUBLIC_KEY);
    runtime::Runtime::Instance().Configure(settings);
    core::Trace::NameThread("main");
    const char* at = std::getenv("AOT_BOOT_BENCH_TRACE_AT");
    const int traced = at ? std::atoi(at) : 10;
    double ms[kPhaseCount] = {}, faults[kPhaseCount] = {};
    CriticalExtras extras;
    for (int i = 0; i < traced; ++i) {
        FreshRunState();
        Boot(ms);
        core::StackTrace::FinishWarmUp();
        FreshRunState();
        Phases(ms, extras, faults);
    }
    FreshRunState();
    auto subscription = engine::EngineLog::AddListener([](const engine::LogEntry& entry) {
        core::Trace::Instant("log", {{"text", entry.text}});
    });
    core::Trace::Start();
    const double boot = Boot(ms);
    core::Trace::Stop();
    core::Trace::WriteJson(path);
    std::printf("traced boot %.3f ms\n", boot);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv(kChildRole))
        return RunFirstBootChild();
    if (const char* trace = std::getenv("AOT_BOOT_BENCH_TRACE"))
        return TraceOneBoot(trace);
    return bench_support::RunBenchmarks(argc, argv);
}
