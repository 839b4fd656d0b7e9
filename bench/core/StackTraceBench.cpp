// Stack capture: a call site captured again (a walk of cached steps plus cache hits) against a
// first capture (a fresh libdw session and symbol search), and against libgcc's unwind alone;
// plus the first capture after a module registration changed. BM_Ratios measures
// them side by side in one loop and reports the ratios as counters.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unwind.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "CaptureSite.h"
#include "core/DebugInfo.h"
#include "core/File.h"
#include "core/StackTrace.h"
#include "runtime/NativeLibrary.h"

namespace {

volatile int gSink = 0;

template <typename F>
__attribute__((noinline)) void AtDepth(int depth, F&& f) {
    if (depth == 0) {
        f();
    } else {
        AtDepth(depth - 1, f);
    }
    gSink = gSink + 1;  // keeps the recursion from becoming a loop
}

constexpr int kDepth = 8;

struct Unwound {
    std::array<std::uintptr_t, 256> addresses;
    std::size_t count = 0;
};

_Unwind_Reason_Code Collect(_Unwind_Context* context, void* data) {
    auto* unwound = static_cast<Unwound*>(data);
    int before = 0;
    unwound->addresses[unwound->count++] = _Unwind_GetIPInfo(context, &before);
    return unwound->count == unwound->addresses.size() ? _URC_END_OF_STACK : _URC_NO_REASON;
}

std::size_t UnwindOnly() {
    Unwound unwound;
    _Unwind_Backtrace(Collect, &unwound);
    return unwound.count;
}

// The trace as a capture hands it back: frames in place, not copied.
std::size_t CaptureHere() {
    return core::StackTrace::Capture(0).size();
}

// Unloading a library tells the capture that any address may now hold other code, so the
// next capture starts from nothing, as the first one in a process does.
void ForgetSymbols() {
    void* library = dlopen(UNLOAD_PROBE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        std::abort();
    dlclose(library);
}

// A module registration only drops what was read for registered modules.
void ChangeRegistrations() {
    auto registration = core::DebugInfo::RegisterModule(
        "bench", reinterpret_cast<const void*>(&UnwindOnly), std::vector<std::uint8_t>{1}, {});
}

void BM_CaptureRepeatedSite(benchmark::State& state) {
    AtDepth(kDepth, [&] {
        for (auto _ : state)
            benchmark::DoNotOptimize(CaptureHere());
    });
}
BENCHMARK(BM_CaptureRepeatedSite);

// With the frames copied out as a vector, as a caller of frames() gets them.
void BM_CaptureRepeatedSiteAsVector(benchmark::State& state) {
    AtDepth(kDepth, [&] {
        for (auto _ : state)
            benchmark::DoNotOptimize(core::StackTrace::Capture(0).frames().size());
    });
}
BENCHMARK(BM_CaptureRepeatedSiteAsVector);

void BM_CaptureFirst(benchmark::State& state) {
    AtDepth(kDepth, [&] {
        for (auto _ : state) {
            state.PauseTiming();
            ForgetSymbols();
            state.ResumeTiming();
            benchmark::DoNotOptimize(CaptureHere());
        }
    });
}
BENCHMARK(BM_CaptureFirst)->Unit(benchmark::kMicrosecond);

void BM_CaptureAfterRegistration(benchmark::State& state) {
    AtDepth(kDepth, [&] {
        for (auto _ : state) {
            state.PauseTiming();
            ChangeRegistrations();
            state.ResumeTiming();
            benchmark::DoNotOptimize(CaptureHere());
        }
    });
}
BENCHMARK(BM_CaptureAfterRegistration)->Unit(benchmark::kMicrosecond);

void BM_UnwindOnly(benchmark::State& state) {
    AtDepth(kDepth, [&] {
        for (auto _ : state)
            benchmark::DoNotOptimize(UnwindOnly());
    });
}
BENCHMARK(BM_UnwindOnly);

void BM_CaptureToString(benchmark::State& state) {
    AtDepth(kDepth, [&] {
        for (auto _ : state)
            benchmark::DoNotOptimize(core::StackTrace::Capture(0).ToString());
    });
}
BENCHMARK(BM_CaptureToString);

void BM_Ratios(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    constexpr int kRepeats = 200;
    double first = 0, repeated = 0, unwind = 0;
    std::size_t frames = 0;
    AtDepth(kDepth, [&] {
        for (auto _ : state) {
            ForgetSymbols();
            // One call site for the first capture and the repeated ones: a second site would
            // charge its own first symbolisation to the repeats.
            auto t0 = Clock::now(), t1 = t0;
            for (int k = 0; k <= kRepeats; ++k) {
                benchmark::DoNotOptimize(frames = CaptureHere());
                if (k == 0)
                    t1 = Clock::now();
            }
            auto t2 = Clock::now();
            for (int k = 0; k < kRepeats; ++k)
                benchmark::DoNotOptimize(UnwindOnly());
            auto t3 = Clock::now();
            first += std::chrono::duration<double>(t1 - t0).count();
            repeated += std::chrono::duration<double>(t2 - t1).count() / kRepeats;
            unwind += std::chrono::duration<double>(t3 - t2).count() / kRepeats;
        }
    });
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["first_us"] = first / state.iterations() * 1e6;
    state.counters["repeated_us"] = repeated / state.iterations() * 1e6;
    state.counters["unwind_us"] = unwind / state.iterations() * 1e6;
    state.counters["first_per_repeated"] = first / repeated;
    state.counters["repeated_per_unwind"] = repeated / unwind;
}
BENCHMARK(BM_Ratios)->Unit(benchmark::kMillisecond)->Iterations(20);

// The capture site loaded from bytes as the runtime loads a module (a memory file, dlopen) with
// its symbols registered, as a module's frames are symbolised.
struct CaptureModule {
    using Site = std::size_t (*)(int, int);
    std::vector<std::uint8_t> image = core::File::ReadAllBytes(CAPTURE_MODULE_IMAGE);
    std::unique_ptr<runtime::NativeLibrary> library =
        runtime::NativeLibrary::LoadFromBytes(image, "capture-site");
    Site capture = reinterpret_cast<Site>(library->Symbol("capture_site_capture"));
    core::DebugInfo::Registration symbols =
        core::DebugInfo::RegisterModule("CaptureSite", reinterpret_cast<const void*>(capture),
                                        image, core::File::ReadAllBytes(CAPTURE_MODULE_SYMBOLS));
};

constexpr std::size_t kCaptureFrames = 21;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A capture of 21 frames at a repeated site in the module, the same in precompiled code, and a
// bare unw_backtrace at that site; each round times the three in turn.
void BM_ModuleCaptureRatios(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    static CaptureModule module;
    if (module.capture == nullptr) {
        state.SkipWithError("the module has no capture site");
        return;
    }
    // The site's own frames below the recursion; the depth makes up the rest.
    const std::size_t base = capture_site_capture(0, 1);
    const int depth = static_cast<int>(kCaptureFrames > base ? kCaptureFrames - base : 0);
    constexpr int kRepeats = 2000;
    std::size_t moduleFrames = module.capture(depth, 1), precompiledFrames = 0, bareFrames = 0;
    capture_site_capture(depth, 1);  // both sites symbolised before the rounds
    // Per round, so that a round the machine took the core away in counts once, not in a sum.
    std::vector<double> inModule, precompiled, bare, overPrecompiled, overBare;
    for (auto _ : state) {
        auto t0 = Clock::now();
        moduleFrames = module.capture(depth, kRepeats);
        auto t1 = Clock::now();
        precompiledFrames = capture_site_capture(depth, kRepeats);
        auto t2 = Clock::now();
        bareFrames = capture_site_unwind(depth, kRepeats);
        auto t3 = Clock::now();
        inModule.push_back(std::chrono::duration<double>(t1 - t0).count() / kRepeats);
        precompiled.push_back(std::chrono::duration<double>(t2 - t1).count() / kRepeats);
        bare.push_back(std::chrono::duration<double>(t3 - t2).count() / kRepeats);
        overPrecompiled.push_back(inModule.back() / precompiled.back());
        overBare.push_back(inModule.back() / bare.back());
    }
    state.counters["module_frames"] = static_cast<double>(moduleFrames);
    state.counters["precompiled_frames"] = static_cast<double>(precompiledFrames);
    state.counters["unw_backtrace_frames"] = static_cast<double>(bareFrames);
    state.counters["module_us"] = Median(inModule) * 1e6;
    state.counters["precompiled_us"] = Median(precompiled) * 1e6;
    state.counters["unw_backtrace_us"] = Median(bare) * 1e6;
    state.counters["module_over_precompiled"] = Median(overPrecompiled);
    state.counters["module_over_unw_backtrace"] = Median(overBare);
}
BENCHMARK(BM_ModuleCaptureRatios)->Unit(benchmark::kMillisecond)->Iterations(101);

}  // namespace
