// Tracing's cost on a whole boot of the sample APK (on against off, interleaved in one run,
// with the player's log tracer attached as in a traced run), a span while tracing is off, and
// one engine log line in each of the player's forms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "AOTBootstrap/boot/GameStartup.h"
#include "AOTBootstrap/bundles/HybridCLRPrefabLoader.h"
#include "FreshSampleDevice.h"
#include "LogFormat.h"
#include "LogTracer.h"
#include "core/Trace.h"
#include "engine/Device.h"
#include "engine/Engine.h"
#include "engine/ResourceBundle.h"
#include "engine/SceneManager.h"
#include "runtime/Runtime.h"
#include "runtime/Settings.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kPersistent = (fs::temp_directory_path() / "aot-bench-player-files").string();

void FreshProcessState() {
    bench_support::FreshSampleDevice(AOT_SAMPLE_APK, kPersistent);
}

// From the boot scene to the main scene active, as the player runs it (without frame pacing).
// With tracing on, the recording is written out as text too, as the player does at its end.
double BootMs(bool traced) {
    FreshProcessState();
    const auto start = Clock::now();
    if (traced)
        core::Trace::Start();
    engine::SceneManager::LoadScene("Boot");
    engine::Engine::RunUntil(
        [] {
            auto scene = engine::SceneManager::GetActiveScene();
            return scene.IsValid() && scene.name() == "SceneLogo";
        },
        {.maxFrames = 1000000});
    if (traced) {
        core::Trace::Stop();
        benchmark::DoNotOptimize(core::Trace::ToJson().size());
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_BootTracingOnAgainstOff(benchmark::State& state) {
    runtime::Settings settings;
    settings.AddTrustedKeyFile(AOT_DEV_PUBLIC_KEY);
    runtime::Runtime::Instance().Configure(settings);
    player::LogTracer tracer;
    core::Trace::NameThread("main");
    BootMs(false);  // the first boot pays for loading what later boots find warm
    std::vector<double> off, on;
    int round = 0;
    for (auto _ : state) {
        // Alternating which goes first, so a drift of the machine's load hits both alike.
        const bool onFirst = round++ % 2 == 1;
        if (onFirst)
            on.push_back(BootMs(true));
        off.push_back(BootMs(false));
        if (!onFirst)
            on.push_back(BootMs(true));
    }
    state.counters["off_ms"] = Median(off);
    state.counters["on_ms"] = Median(on);
    state.counters["on_over_off"] = Median(on) / Median(off);
}
BENCHMARK(BM_BootTracingOnAgainstOff)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_SpanWhileTracingIsOff(benchmark::State& state) {
    core::Trace::Stop();
    for (auto _ : state) {
        core::TraceSpan span("bundle open", "scenes_core");
        benchmark::DoNotOptimize(&span);
    }
}
BENCHMARK(BM_SpanWhileTracingIsOff);

void BM_SpanWhileTracingIsOn(benchmark::State& state) {
    core::Trace::Start();
    for (auto _ : state) {
        core::TraceSpan span("bundle open", "scenes_core");
        benchmark::DoNotOptimize(&span);
        if (state.iterations() % 100000 == 0) {
            state.PauseTiming();
            core::Trace::Start();  // keeps the recording from growing without end
            state.ResumeTiming();
        }
    }
    core::Trace::Stop();
}
BENCHMARK(BM_SpanWhileTracingIsOn);

const player::LogLine kLine{engine::LogChannel::Info,
                            "[HybridCLRPrefabLoader] Preloading 3 essential bundles in parallel...",
                            std::chrono::system_clock::now(), 4, "main"};

void BM_LogLinePlain(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(player::FormatPlain(kLine));
}
BENCHMARK(BM_LogLinePlain);

void BM_LogLinePretty(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(player::FormatPretty(kLine, true));
}
BENCHMARK(BM_LogLinePretty);

void BM_LogLineJson(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(player::FormatJson(kLine));
}
BENCHMARK(BM_LogLineJson);

}  // namespace
