// The mapping load against the floor of just finding its line ends, and the per-request
// lookup (lower-casing included) that every asset load pays.
//
// A load runs once per process, on fresh pages. The table of a large mapping always comes
// fresh from the kernel, but between iterations the allocator hands the rest of the memory
// back, so for the figure of a first load run with MALLOC_MMAP_THRESHOLD_=1048576 (large
// blocks always fresh from the kernel). Whether the kernel grants huge pages changes both
// figures; PR_SET_THP_DISABLE on the process shows the other case.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/Device.h"
#include "engine/EngineLog.h"

#include "AOTBootstrap/bundles/BundleNameRules.h"
#include "AOTBootstrap/bundles/HybridCLRPrefabLoader.h"
#include "AOTBootstrap/bundles/LowerCaseKey.h"
#include "AOTBootstrap/bundles/MappingFile.h"
#include "AOTBootstrap/bundles/ResourcePathMap.h"

namespace {

constexpr int kLines = 100000;

// Paths shaped like the game's: a UI root or a prefab folder, a sub-folder, a name.
std::string PathOf(int i) {
    static const char* roots[] = {"ui_root_main", "prefabs", "ui_root_login", "effects", "audio"};
    return std::string(roots[i % 5]) + "/group_" + std::to_string(i % 97) + "/item_" +
           std::to_string(i);
}

std::string MakeMapping(const char* lineEnd) {
    std::string t = std::string("# generated mapping") + lineEnd;
    for (int i = 0; i < kLines; ++i) {
        t += PathOf(i) + "|resprefab_group_" + std::to_string(i % 97) + "|Assets/Res/" + PathOf(i) +
             ".prefab" + lineEnd;
    }
    return t;
}

const std::string& MappingText() {
    static const std::string text = MakeMapping("\r\n");
    return text;
}

// Old-style line ends only: a parser that looks for LF first must not rescan the rest of the
// text on every line.
const std::string& CrOnlyMappingText() {
    static const std::string text = MakeMapping("\r");
    return text;
}

void BM_CountLinesWithMemchr(benchmark::State& state) {
    const std::string& text = MappingText();
    for (auto _ : state) {
        std::size_t lines = 0;
        const char* p = text.data();
        const char* end = p + text.size();
        while (const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
            ++lines;
            p = static_cast<const char*>(lf) + 1;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CountLinesWithMemchr)->Unit(benchmark::kMicrosecond);

void BM_MappingLoad(benchmark::State& state) {
    const std::string& text = MappingText();
    for (auto _ : state) {
        state.PauseTiming();
        std::string read = text;  // the file as read, which the load takes over
        std::optional<aot::ResourcePathMap> map(std::in_place);
        state.ResumeTiming();
        std::size_t n = aot::MappingFile::Parse(std::move(read), *map);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(map->size());
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MappingLoad)->Unit(benchmark::kMicrosecond);

void BM_MappingLoadCrOnly(benchmark::State& state) {
    const std::string& text = CrOnlyMappingText();
    for (auto _ : state) {
        state.PauseTiming();
        std::string read = text;
        std::optional<aot::ResourcePathMap> map(std::in_place);
        state.ResumeTiming();
        std::size_t n = aot::MappingFile::Parse(std::move(read), *map);
        benchmark::DoNotOptimize(n);
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MappingLoadCrOnly)->Unit(benchmark::kMicrosecond);

struct Loaded {
    aot::ResourcePathMap mapping;
    std::vector<std::string> requests;  // mixed-case, as game code writes them
    Loaded() {
        aot::MappingFile::Parse(MappingText(), mapping);
        for (int i = 0; i < 4096; ++i) {
            std::string p = PathOf((i * 7919) % kLines);
            for (std::size_t c = 0; c < p.size(); c += 3)
                p[c] = static_cast<char>(std::toupper(p[c]));
            requests.push_back(p);
        }
    }
};

const Loaded& Table() {
    static const Loaded loaded;
    return loaded;
}

void BM_ContainsMappedPath(benchmark::State& state) {
    const Loaded& t = Table();
    std::size_t i = 0, hits = 0;
    for (auto _ : state) {
        aot::LowerCaseKey key(t.requests[i++ & 4095]);
        hits += t.mapping.ContainsKey(key.view());
    }
    if (hits != static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("a mapped path was not found");
}
BENCHMARK(BM_ContainsMappedPath);

// Every mapped path once, in an order unrelated to the file's: the whole table is the
// working set, as for a game that asks for a great many different assets, not a few thousand.
void BM_ContainsMappedPathAcrossTheTable(benchmark::State& state) {
    static const std::vector<std::string> requests = [] {
        std::vector<std::string> all;
        all.reserve(kLines);
        for (int i = 0; i < kLines; ++i) {
            std::string p = PathOf(static_cast<int>((std::int64_t{i} * 7919) % kLines));
            for (std::size_t c = 0; c < p.size(); c += 3)
                p[c] = static_cast<char>(std::toupper(p[c]));
            all.push_back(std::move(p));
        }
        return all;
    }();
    const Loaded& t = Table();
    std::size_t i = 0, hits = 0;
    for (auto _ : state) {
        aot::LowerCaseKey key(requests[i]);
        hits += t.mapping.ContainsKey(key.view());
        if (++i == requests.size())
            i = 0;
    }
    if (hits != static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("a mapped path was not found");
}
BENCHMARK(BM_ContainsMappedPathAcrossTheTable);

// Most requests of inferred bundles are not in the mapping: a miss must stay cheap too.
void BM_ContainsUnmappedPath(benchmark::State& state) {
    const Loaded& t = Table();
    std::size_t i = 0, hits = 0;
    for (auto _ : state) {
        const std::string& request = t.requests[i++ & 4095];
        aot::LowerCaseKey key(std::string_view(request).substr(0, request.size() - 1));
        hits += t.mapping.ContainsKey(key.view());
    }
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_ContainsUnmappedPath);

void BM_ResolveMappedPath(benchmark::State& state) {
    const Loaded& t = Table();
    std::size_t i = 0;
    std::string scratch;
    for (auto _ : state) {
        aot::LowerCaseKey key(t.requests[i++ & 4095]);
        // As the registry resolves: one look-up gives the bundle and the asset path.
        auto mapped = t.mapping.Find(key.view());
        auto bundle = aot::BundleNameRules::Resolve(
            key.view(), mapped ? std::optional(mapped->bundle) : std::nullopt, scratch);
        benchmark::DoNotOptimize(bundle);
        benchmark::DoNotOptimize(mapped);
    }
}
BENCHMARK(BM_ResolveMappedPath);

// The registry end to end: a device folder with the mapping file, read by Initialize (the
// file read, the parse and the log line), and Contains through the shared instance.
class DeviceWithMapping {
  public:
    DeviceWithMapping() {
        namespace fs = std::filesystem;
        root_ = fs::temp_directory_path() / ("bench-registry-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "package/assets");
        fs::create_directories(root_ / "files");
        std::ofstream(root_ / "package/assets/HybridCLRPrefabMapping.txt", std::ios::binary)
            << MappingText();
        engine::Device::Open((root_ / "package").string(), (root_ / "files").string());
    }
    ~DeviceWithMapping() {
        aot::HybridCLRPrefabLoader::ResetForHotupdate();
        engine::Device::Close();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

  private:
    std::filesystem::path root_;
};

void BM_RegistryInitializeFromFile(benchmark::State& state) {
    DeviceWithMapping device;
    for (auto _ : state) {
        aot::HybridCLRPrefabLoader::Initialize();
        state.PauseTiming();
        if (!aot::HybridCLRPrefabLoader::Instance().Contains(PathOf(7)))
            state.SkipWithError("the mapping was not read");
        aot::HybridCLRPrefabLoader::ResetForHotupdate();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RegistryInitializeFromFile)->Unit(benchmark::kMicrosecond);

void BM_RegistryContains(benchmark::State& state) {
    DeviceWithMapping device;
    aot::HybridCLRPrefabLoader::Initialize();
    const aot::HybridCLRPrefabLoader& registry = aot::HybridCLRPrefabLoader::Instance();
    const Loaded& t = Table();
    std::size_t i = 0, hits = 0;
    for (auto _ : state)
        hits += registry.Contains(t.requests[i++ & 4095]);
    if (hits != static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("a mapped path was not found");
}
BENCHMARK(BM_RegistryContains);

}  // namespace
