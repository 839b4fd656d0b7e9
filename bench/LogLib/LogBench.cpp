// Log::I against spdlog writing the same text to a null sink, and the composite formatter
// against fmt::format and snprintf for the same line. Prints the ratios of the run at the end.
// Then a W record (stack text included) from a module loaded from bytes against the same record
// from precompiled code, side by side in one loop; and the first W record of a fresh process
// (this program started again in a child role) against a warm one in that process.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LogLib/Log.h"
#include "LogSite.h"
#include "SelfChild.h"
#include "core/DebugInfo.h"
#include "core/File.h"
#include "core/Format.h"
#include "core/StackTrace.h"
#include "engine/EngineLog.h"
#include "runtime/NativeLibrary.h"

namespace {

// The engine log has no listener here, so a record costs its making, not an output device.
void LogI(benchmark::State& state, bool switchesOn) {
    aot::Log::Destroy();
    aot::Log& log = aot::Log::GetInstance();
    log.OpenInfoLevel = log.OpenWarningLevel = log.OpenErrorLevel = log.OpenExceptionLevel =
        switchesOn;
    int i = 0;
    for (auto _ : state) {
        aot::Log::I("player {0} entered {1} at {2:F1}s", {++i, "battle_07", 12.34});
    }
    state.SetItemsProcessed(state.iterations());
    aot::Log::Destroy();
}
void BM_LogI_DefaultSwitches(benchmark::State& state) {
    LogI(state, true);
}
void BM_LogI_SwitchesOff(benchmark::State& state) {
    LogI(state, false);
}

void BM_Spdlog_NullSink(benchmark::State& state) {
    auto sink = std::make_shared<spdlog::sinks::null_sink_mt>();
    spdlog::logger logger("bench", sink);
    logger.set_level(spdlog::level::info);
    int i = 0;
    for (auto _ : state) {
        logger.info("player {} entered {} at {:.1f}s", ++i, "battle_07", 12.34);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Format_Core(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        std::string s = core::Format("player {0,-6} entered {1} at {2:F1}s, hp {3:000}",
                                     {++i, "battle_07", 12.34, 7});
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Format_Fmt(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        std::string s =
            fmt::format("player {:<6} entered {} at {:.1f}s, hp {:03}", ++i, "battle_07", 12.34, 7);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Format_Snprintf(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        char buffer[128];
        int n = std::snprintf(buffer, sizeof buffer, "player %-6d entered %s at %.1fs, hp %03d",
                              ++i, "battle_07", 12.34, 7);
        std::string s(buffer, static_cast<std::size_t>(n));
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations());
}

// The site loaded from bytes as the runtime loads a module, its symbols registered.
struct LogSiteModule {
    using Site = void (*)(int, int);
    std::vector<std::uint8_t> image = core::File::ReadAllBytes(LOG_SITE_IMAGE);
    std::unique_ptr<runtime::NativeLibrary> library =
        runtime::NativeLibrary::LoadFromBytes(image, "log-site");
    Site warn = reinterpret_cast<Site>(library->Symbol("log_site_warn"));
    core::DebugInfo::Registration symbols =
        core::DebugInfo::RegisterModule("LogSite", reinterpret_cast<const void*>(warn), image,
                                        core::File::ReadAllBytes(LOG_SITE_SYMBOLS));
};

// The one-minute load average, shown beside figures that a busy machine moves.
double LoadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

void BM_WRecordModuleAgainstPrecompiled(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    static LogSiteModule module;
    if (module.warn == nullptr) {
        state.SkipWithError("the module has no log site");
        return;
    }
    aot::Log::Destroy();
    aot::Log::GetInstance();
    constexpr int kDepth = 8, kRepeats = 200;
    module.warn(kDepth, 1);  // both sites symbolised before the rounds
    log_site_warn(kDepth, 1);
    // Per round, so that a round the machine took the core away in counts once, not in a sum.
    std::vector<double> inModule, precompiled, ratios;
    for (auto _ : state) {
        auto t0 = Clock::now();
        module.warn(kDepth, kRepeats);
        auto t1 = Clock::now();
        log_site_warn(kDepth, kRepeats);
        auto t2 = Clock::now();
        inModule.push_back(std::chrono::duration<double>(t1 - t0).count() / kRepeats);
        precompiled.push_back(std::chrono::duration<double>(t2 - t1).count() / kRepeats);
        ratios.push_back(inModule.back() / precompiled.back());
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    state.counters["module_us"] = median(inModule) * 1e6;
    state.counters["precompiled_us"] = median(precompiled) * 1e6;
    state.counters["module_over_precompiled"] = median(ratios);
    state.counters["load_average"] = LoadAverage();
    aot::Log::Destroy();
}

constexpr const char* kFirstRecordRole = "AOT_LOG_BENCH_FIRST_W";

// The child role: a process that starts as a game does (its module loaded and registered, the
// log instance made, which starts the stack warm-up), then writes its first W record, then the
// same record warm. `value`: "module" or "precompiled" picks the site; "waited" after either
// means the warm-up had ended before the first record, otherwise the record comes at once and
// waits for what it needs. Prints the first record's time and the median warm one, in us;
// fails when the two records' stack texts differ.
int RunFirstRecordChild(std::string_view value) {
    using Clock = std::chrono::steady_clock;
    static LogSiteModule module;
    if (module.warn == nullptr)
        return 1;
    std::vector<std::string> stacks;
    auto subscription = engine::EngineLog::AddListener([&](const engine::LogEntry& entry) {
        stacks.push_back(entry.text.substr(entry.text.find('\n') + 1));
    });
    aot::Log::GetInstance();
    if (value.ends_with("waited"))
        core::StackTrace::FinishWarmUp();
    auto warn = value.starts_with("module") ? module.warn : &log_site_warn;
    constexpr int kDepth = 8, kRepeats = 201;
    const auto t0 = Clock::now();
    warn(kDepth, 1);
    const auto t1 = Clock::now();
    std::vector<double> warm;
    for (int k = 0; k < kRepeats; ++k) {
        const auto a = Clock::now();
        warn(kDepth, 1);
        warm.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
    }
    std::sort(warm.begin(), warm.end());
    if (stacks.size() != kRepeats + 1 || stacks.front() != stacks.back() ||
        stacks.front().find("LogSite.cpp") == std::string::npos)
        return 1;
    std::printf("%.3f %.4f\n", std::chrono::duration<double, std::micro>(t1 - t0).count(),
                warm[warm.size() / 2]);
    return 0;
}

// Each iteration starts four fresh processes: both sites, waited for and at once.
void BM_FirstWRecordOfFreshProcess(benchmark::State& state) {
    const char* kModes[] = {"module-waited", "precompiled-waited", "module", "precompiled"};
    std::map<std::string, std::vector<double>> firsts, ratios;
    std::vector<double> warms;
    for (auto _ : state) {
        for (const char* mode : kModes) {
            const auto text = bench_support::RunSelfAsChild(kFirstRecordRole, mode);
            double first = 0, warm = 0;
            if (!text || std::sscanf(text->c_str(), "%lf %lf", &first, &warm) != 2 || warm <= 0) {
                state.SkipWithError("the child's records failed or differed");
                return;
            }
            firsts[mode].push_back(first);
            ratios[mode].push_back(first / warm);
            warms.push_back(warm);
        }
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    state.counters["warm_us"] = median(warms);
    for (const char* mode : kModes) {
        std::string name = mode;
        std::replace(name.begin(), name.end(), '-', '_');
        state.counters["first_" + name + "_us"] = median(firsts[mode]);
        state.counters["first_" + name + "_over_warm"] = median(ratios[mode]);
    }
    state.counters["load_average"] = LoadAverage();
}

BENCHMARK(BM_LogI_DefaultSwitches);
BENCHMARK(BM_LogI_SwitchesOff);
BENCHMARK(BM_Spdlog_NullSink);
BENCHMARK(BM_Format_Core);
BENCHMARK(BM_Format_Fmt);
BENCHMARK(BM_Format_Snprintf);
BENCHMARK(BM_WRecordModuleAgainstPrecompiled)->Unit(benchmark::kMillisecond)->Iterations(101);
BENCHMARK(BM_FirstWRecordOfFreshProcess)->Unit(benchmark::kMillisecond)->Iterations(9);

// Keeps each benchmark's time per item so the ratios come from this run.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions the median stands for the benchmark; without, its one run does.
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                nanos_[name] = run.GetAdjustedRealTime();
                medians_.insert(name);
            } else if (run.run_type == Run::RT_Iteration && run.iterations > 0 &&
                       !medians_.count(name)) {
                nanos_[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        auto ratio = [&](const char* a, const char* b) {
            auto x = nanos_.find(a), y = nanos_.find(b);
            if (x == nanos_.end() || y == nanos_.end())
                return;
            std::printf("%-26s / %-22s = %6.2f   (%.0f ns vs %.0f ns, %.2fM vs %.2fM per second)\n",
                        a, b, x->second / y->second, x->second, y->second, 1e3 / x->second,
                        1e3 / y->second);
        };
        std::printf("\nratios of this run\n");
        ratio("BM_LogI_SwitchesOff", "BM_Spdlog_NullSink");
        ratio("BM_LogI_DefaultSwitches", "BM_Spdlog_NullSink");
        ratio("BM_Format_Core", "BM_Format_Fmt");
        ratio("BM_Format_Core", "BM_Format_Snprintf");
    }

  private:
    std::map<std::string, double> nanos_;
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    if (const char* role = std::getenv(kFirstRecordRole))
        return RunFirstRecordChild(role);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
