// Loading a hot-update module from bytes (signature check included) against dlopen of the same
// stripped library from a file, on the sample game's module. BM_LoadModuleOverDlopen times
// both in each round, one after the other, so that the machine's load weighs on both alike, and
// prints the ratio of their medians (load_over_dlopen). The other rounds time the steps of a
// load one at a time, to show where the time goes.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/DebugInfo.h"
#include "core/File.h"
#include "pipeline/ImageSigner.h"
#include "runtime/ElfImage.h"
#include "runtime/MemoryFile.h"
#include "runtime/NativeLibrary.h"
#include "runtime/Runtime.h"
#include "runtime/Sha256.h"
#include "runtime/SignedImage.h"
#include "testing/RuntimeTestPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Inputs {
    std::vector<std::uint8_t> image = core::File::ReadAllBytes(BENCH_MODULE_DLL);
    std::vector<std::uint8_t> symbols = core::File::ReadAllBytes(BENCH_MODULE_PDB);
    runtime::Settings settings = [] {
        runtime::Settings s;
        s.AddTrustedKeyFile(BENCH_PUBLIC_KEY);
        return s;
    }();
    // The signed image's payload as a plain file: the very library the other rounds map.
    std::string libraryFile = [this] {
        auto payload = runtime::SignedImage::Parse(image).payload();
        auto path = (std::filesystem::temp_directory_path() /
                     ("bench-module-" + std::to_string(::getpid()) + ".so"))
                        .string();
        core::File::WriteAllBytes(
            path, std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
        return path;
    }();
    // The same payload under the first trailer version, as older pipelines signed it.
    std::vector<std::uint8_t> imageVersion1 = pipeline::ImageSigner::SignVersion1(
        runtime::SignedImage::Parse(image).payload(), pipeline::PrivateKey::FromFile(BENCH_KEY));
    std::span<const std::uint8_t> payload() const {
        return runtime::SignedImage::Parse(image).payload();
    }
    // On a device the libraries a module links stay loaded (the game links them); this program
    // links only some, so each dlclose of the last module would unload the others (the boot
    // layer, net, curl, the JVM) and each dlopen load them again. Keep them for the whole run.
    std::vector<void*> dependencies = [this] {
        std::vector<void*> kept;
        void* module = ::dlopen(libraryFile.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
            return kept;
        link_map* map = nullptr;
        if (::dlinfo(module, RTLD_DI_LINKMAP, &map) == 0)
            for (link_map* next = map != nullptr ? map->l_next : nullptr; next != nullptr;
                 next = next->l_next)
                if (next->l_name != nullptr && next->l_name[0] != '\0')
                    if (void* kept1 = ::dlopen(next->l_name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
                        kept.push_back(kept1);
        ::dlclose(module);
        return kept;
    }();
    ~Inputs() { std::filesystem::remove(libraryFile); }
};

const Inputs& In() {
    static const Inputs inputs;
    return inputs;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double MicrosecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The steps of a load, each alone.
void BM_StepSha256OfImage(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(runtime::Sha256::Of(In().payload()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(In().image.size()));
}
BENCHMARK(BM_StepSha256OfImage)->Unit(benchmark::kMicrosecond);

void BM_StepSha256OfSymbols(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(runtime::Sha256::Of(In().symbols));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(In().symbols.size()));
}
BENCHMARK(BM_StepSha256OfSymbols)->Unit(benchmark::kMicrosecond);

void BM_StepSignatureCheck(benchmark::State& state) {
    const runtime::PublicKey trusted[] = {In().settings.trustedKeys.at(0)};
    for (auto _ : state)
        runtime::SignedImage::Parse(In().image).Verify(trusted);
}
BENCHMARK(BM_StepSignatureCheck)->Unit(benchmark::kMicrosecond);

void BM_StepMemoryFile(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(runtime::MemoryFile::Create(In().image, "bench").fd());
}
BENCHMARK(BM_StepMemoryFile)->Unit(benchmark::kMicrosecond);

void BM_StepElfCheck(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(runtime::ElfImage::Parse(In().payload()).Exports("x"));
}
BENCHMARK(BM_StepElfCheck)->Unit(benchmark::kMicrosecond);

void BM_StepDlopenFromMemoryFile(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto file = runtime::MemoryFile::Create(In().payload(), "bench");
        state.ResumeTiming();
        auto library = runtime::NativeLibrary::Load(std::move(file), "bench");
        benchmark::DoNotOptimize(library->Symbol("aot_module_manifest"));
    }
}
BENCHMARK(BM_StepDlopenFromMemoryFile)->Unit(benchmark::kMicrosecond);

void BM_StepDebugRegistration(benchmark::State& state) {
    void* handle = ::dlopen(In().libraryFile.c_str(), RTLD_NOW | RTLD_LOCAL);
    const void* address = ::dlsym(handle, "aot_module_manifest");
    const auto payload = In().payload();
    for (auto _ : state) {
        auto registration = core::DebugInfo::RegisterModule(
            "bench", address, std::vector<std::uint8_t>(payload.begin(), payload.end()),
            std::vector<std::uint8_t>(In().symbols.begin(), In().symbols.end()));
        benchmark::DoNotOptimize(registration);
    }
    ::dlclose(handle);
}
BENCHMARK(BM_StepDebugRegistration)->Unit(benchmark::kMicrosecond);

void BM_DlopenFromFile(benchmark::State& state) {
    const char* file = In().libraryFile.c_str();
    for (auto _ : state) {
        void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            state.SkipWithError(::dlerror());
            break;
        }
        benchmark::DoNotOptimize(::dlsym(handle, "aot_module_manifest"));
        ::dlclose(handle);
    }
}
BENCHMARK(BM_DlopenFromFile)->Unit(benchmark::kMicrosecond);

// The whole LoadModule (verify, check, map, read the manifest, register symbols and types) and
// dlopen of the same library from a file, in turn in every round. A loaded module stays mapped
// for the life of the process, so the count of rounds is fixed, and it runs last: every library
// kept mapped makes later loads, of any kind, a little slower. Argument 0: the image alone;
// 1: with its symbol bytes, which the module keeps as handed over; 2: the image alone, signed with
// the first trailer version.
void BM_LoadModuleOverDlopen(benchmark::State& state) {
    auto& rt = runtime::Runtime::Instance();
    rt.Configure(In().settings);
    // Shared, as a caller that keeps its buffer hands it over: the load copies none of it.
    const auto symbols = state.range(0) == 1
                             ? std::make_shared<const std::vector<std::uint8_t>>(In().symbols)
                             : nullptr;
    const auto& image = state.range(0) == 2 ? In().imageVersion1 : In().image;
    const char* file = In().libraryFile.c_str();
    std::vector<double> loads, dlopens;
    for (auto _ : state) {
        auto start = Clock::now();
        const auto& m = rt.LoadModule(image, symbols);
        benchmark::DoNotOptimize(&m);
        loads.push_back(MicrosecondsSince(start));

        start = Clock::now();
        void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            state.SkipWithError(::dlerror());
            break;
        }
        benchmark::DoNotOptimize(::dlsym(handle, "aot_module_manifest"));
        dlopens.push_back(MicrosecondsSince(start));

        state.PauseTiming();
        ::dlclose(handle);
        runtime::RuntimeTestPeer::ForgetLoadedModules(rt);
        state.ResumeTiming();
    }
    const double load = Median(loads), dlopen = Median(dlopens);
    state.counters["load_us"] = load;
    state.counters["dlopen_us"] = dlopen;
    state.counters["load_over_dlopen"] = dlopen > 0 ? load / dlopen : 0;
}
BENCHMARK(BM_LoadModuleOverDlopen)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
