// What a fresh process pays the first time it uses the runtime and the engine's scene code,
// against the same work in its second boot, read off the boot's own log lines: the start (the
// boot scene until the hot-update load begins), the metadata supplement, the main scene and the
// whole boot, each with the main thread's page faults. Each repeat is a new process (this
// program in its child role); the counters are medians over them, with the load average.
//
// With AOT_FIRST_USE_TRACE=<folder> the child also writes the trace of each boot there
// (first.json, second.json), to see where the first one's extra time goes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "FreshSampleDevice.h"
#include "SelfChild.h"
#include "core/StackTrace.h"
#include "core/Trace.h"
#include "engine/Engine.h"
#include "engine/EngineLog.h"
#include "engine/SceneManager.h"
#include "runtime/Runtime.h"
#include "runtime/Settings.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kChildRole = "AOT_FIRST_USE_BENCH_CHILD";
const std::string kPersistent =
    (fs::temp_directory_path() / ("aot-bench-first-use-" + std::to_string(::getppid()))).string();

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The phases timed, each from the line that starts it to the line that ends it.
enum Phase { kStart, kMetadata, kScene, kBoot, kPhaseCount };
constexpr const char* kPhaseNames[kPhaseCount] = {"start", "metadata", "scene", "boot"};
struct Lines {
    const char* begins;
    const char* ends;
};
constexpr Lines kPhaseLines[kPhaseCount] = {
    {nullptr, "[HotUpdateLoader] ========== Starting hot update"},
    {"[HotUpdateLoader] ========== Starting hot update", "[HotUpdateLoader] AOT metadata loaded: "},
    {"[GameStartup] Shader warmup done", "[GameStartup] Scene loaded successfully: "},
    {nullptr, "[GameStartup] Scene loaded successfully: "},
};

struct BootFigures {
    double phaseMs[kPhaseCount] = {};
    double phaseFaults[kPhaseCount] = {};  // the main thread's page faults
};

long ThreadFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

BootFigures Boot() {
    BootFigures out;
    Clock::time_point begun[kPhaseCount];
    long faultsAt[kPhaseCount];
    const auto start = Clock::now();
    for (auto& b : begun)
        b = start;
    for (auto& f : faultsAt)
        f = ThreadFaults();
    bool done = false;
    auto subscription = engine::EngineLog::AddListener([&](const engine::LogEntry& entry) {
        const auto now = Clock::now();
        const std::string_view text = entry.text;
        for (int p = 0; p < kPhaseCount; ++p) {
            if (kPhaseLines[p].begins && text.starts_with(kPhaseLines[p].begins)) {
                begun[p] = now;
                faultsAt[p] = ThreadFaults();
            }
            if (text.starts_with(kPhaseLines[p].ends)) {
                out.phaseMs[p] = Ms(now - begun[p]);
                out.phaseFaults[p] = double(ThreadFaults() - faultsAt[p]);
                done = done || p == kBoot;
            }
        }
    });
    engine::SceneManager::LoadScene("Boot");
    engine::Engine::RunUntil([&] { return done; }, {.maxFrames = 1000000});
    return out;
}

void WriteTrace(const char* folder, const char* name) {
    core::Trace::Stop();
    if (folder)
        core::Trace::WriteJson(std::string(folder) + "/" + name);
}

int RunChild() {
    runtime::Settings settings;
    settings.AddTrustedKeyFile(AOT_DEV_PUBLIC_KEY);
    runtime::Runtime::Instance().Configure(settings);
    const char* traceFolder = std::getenv("AOT_FIRST_USE_TRACE");
    bench_support::FreshSampleDevice(AOT_SAMPLE_APK, kPersistent);
    if (traceFolder)
        core::Trace::Start();
    const BootFigures first = Boot();
    WriteTrace(traceFolder, "first.json");
    core::StackTrace::FinishWarmUp();
    bench_support::FreshSampleDevice(AOT_SAMPLE_APK, kPersistent);
    if (traceFolder)
        core::Trace::Start();
    const BootFigures second = Boot();
    WriteTrace(traceFolder, "second.json");
    for (const BootFigures* boot : {&first, &second}) {
        for (double ms : boot->phaseMs)
            std::printf("%.6f ", ms);
        for (double faults : boot->phaseFaults)
            std::printf("%.0f ", faults);
    }
    std::printf("\n");
    fs::remove_all(kPersistent);
    return 0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_FreshProcessFirstUse(benchmark::State& state) {
    std::vector<double> first[kPhaseCount], second[kPhaseCount], ratio[kPhaseCount];
    std::vector<double> firstFaults[kPhaseCount], secondFaults[kPhaseCount];
    for (auto _ : state) {
        const auto text = bench_support::RunSelfAsChild(kChildRole, "1");
        if (!text) {
            state.SkipWithError("the child boot failed");
            return;
        }
        const char* p = text->c_str();
        double figures[4 * kPhaseCount];
        for (double& f : figures) {
            char* end = nullptr;
            f = std::strtod(p, &end);
            if (end == p) {
                state.SkipWithError("the child printed no figures");
                return;
            }
            p = end;
        }
        for (int i = 0; i < kPhaseCount; ++i) {
            first[i].push_back(figures[i]);
            firstFaults[i].push_back(figures[kPhaseCount + i]);
            second[i].push_back(figures[2 * kPhaseCount + i]);
            secondFaults[i].push_back(figures[3 * kPhaseCount + i]);
            ratio[i].push_back(figures[i] / figures[2 * kPhaseCount + i]);
        }
    }
    for (int i = 0; i < kPhaseCount; ++i) {
        const std::string name = kPhaseNames[i];
        state.counters["first_" + name + "_ms"] = Median(first[i]);
        state.counters["second_" + name + "_ms"] = Median(second[i]);
        state.counters[name + "_first_over_second"] = Median(ratio[i]);
        state.counters["first_" + name + "_faults"] = Median(firstFaults[i]);
        state.counters["second_" + name + "_faults"] = Median(secondFaults[i]);
    }
    double load[1] = {0};
    state.counters["load_average"] = getloadavg(load, 1) == 1 ? load[0] : -1;
}
BENCHMARK(BM_FreshProcessFirstUse)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv(kChildRole))
        return RunChild();
    return bench_support::RunBenchmarks(argc, argv);
}
