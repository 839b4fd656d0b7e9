// Loading a hot-update module from bytes (signature check included) against dlopen of the same
// library from a file. LoadModule over DlopenFromFile is the ratio that matters: the cost of
// verification, the memory file, the manifest and the registrations.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

#include "core/File.h"
#include "runtime/ElfImage.h"
#include "runtime/NativeLibrary.h"
#include "runtime/Runtime.h"
#include "runtime/SignedImage.h"

namespace {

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
    ~Inputs() { std::filesystem::remove(libraryFile); }
};

const Inputs& In() {
    static const Inputs inputs;
    return inputs;
}

// Verification and loading from memory only, closing the library again: the same work as
// the file load below plus the signature check, the ELF check and the memory file.
void BM_VerifyAndMapFromBytes(benchmark::State& state) {
    const runtime::PublicKey trusted[] = {In().settings.trustedKeys.at(0)};
    for (auto _ : state) {
        auto image = runtime::SignedImage::Parse(In().image);
        image.Verify(trusted);
        auto elf = runtime::ElfImage::Parse(image.payload());
        auto library = runtime::NativeLibrary::LoadFromBytes(image.payload(), "bench");
        benchmark::DoNotOptimize(library->Symbol("aot_module_manifest"));
    }
}
BENCHMARK(BM_VerifyAndMapFromBytes)->Unit(benchmark::kMicrosecond);

void BM_SignatureCheckOnly(benchmark::State& state) {
    const runtime::PublicKey trusted[] = {In().settings.trustedKeys.at(0)};
    for (auto _ : state)
        runtime::SignedImage::Parse(In().image).Verify(trusted);
}
BENCHMARK(BM_SignatureCheckOnly)->Unit(benchmark::kMicrosecond);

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

// The whole LoadModule: verify, check, map, read the manifest, register symbols and types.
// A loaded module stays mapped for the life of the process, so the count of rounds is fixed,
// and it runs last: every library kept mapped makes later loads, of any kind, a little slower.
// Argument 1: with the symbol bytes, which the module keeps (one copy); 0: without.
void BM_LoadModuleFromBytes(benchmark::State& state) {
    auto& rt = runtime::Runtime::Instance();
    rt.Configure(In().settings);
    const auto symbols = state.range(0) ? std::span<const std::uint8_t>(In().symbols)
                                        : std::span<const std::uint8_t>();
    for (auto _ : state) {
        const auto& m = rt.LoadModule(In().image, symbols);
        benchmark::DoNotOptimize(&m);
        state.PauseTiming();
        rt.ForgetLoadedModules();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(In().image.size()));
}
BENCHMARK(BM_LoadModuleFromBytes)->Arg(1)->Arg(0)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
