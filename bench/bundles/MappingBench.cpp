// The mapping load against the floor of just finding its line ends, and the per-request
// lookup (lower-casing included) that every asset load pays. The Scale benches at the end
// print their aims as counters, each the median of rounds that run both sides in turn:
// the table's bytes for 100,000 entries, look-ups against abseil's flat_hash_map on the same
// keys, the load against a memchr line count, the per-line cost at 10k, 100k and 1M lines,
// the resident bytes per line of a fresh process that read and parsed a 1M-line file, and
// the distinct-bundle step at 1M lines.
//
// A load runs once per process, on fresh pages. The table of a large mapping always comes
// fresh from the kernel, but between iterations the allocator hands the rest of the memory
// back, so for the figure of a first load run with MALLOC_MMAP_THRESHOLD_=1048576 (large
// blocks always fresh from the kernel). Whether the kernel grants huge pages changes both
// figures; PR_SET_THP_DISABLE on the process shows the other case.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/File.h"
#include "engine/Device.h"
#include "engine/EngineLog.h"

#include "AOTBootstrap/bundles/BundleNameRules.h"
#include "AOTBootstrap/bundles/HybridCLRPrefabLoader.h"
#include "AOTBootstrap/bundles/LowerCaseKey.h"
#include "AOTBootstrap/bundles/MappingFile.h"
#include "AOTBootstrap/bundles/ResourcePathMap.h"
#include "SelfChild.h"

namespace {

constexpr int kLines = 100000;

// Paths shaped like the game's: a UI root or a prefab folder, a sub-folder, a name.
std::string PathOf(int i) {
    static const char* roots[] = {"ui_root_main", "prefabs", "ui_root_login", "effects", "audio"};
    return std::string(roots[i % 5]) + "/group_" + std::to_string(i % 97) + "/item_" +
           std::to_string(i);
}

std::string MakeMapping(const char* lineEnd, int lines = kLines) {
    std::string t = std::string("# generated mapping") + lineEnd;
    for (int i = 0; i < lines; ++i) {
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

std::size_t CountLines(std::string_view text) {
    std::size_t lines = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        ++lines;
        p = static_cast<const char*>(lf) + 1;
    }
    return lines;
}

void BM_CountLinesWithMemchr(benchmark::State& state) {
    const std::string& text = MappingText();
    for (auto _ : state)
        benchmark::DoNotOptimize(CountLines(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CountLinesWithMemchr)->Unit(benchmark::kMicrosecond);

void BM_MappingLoad(benchmark::State& state) {
    const std::string& text = MappingText();
    for (auto _ : state) {
        state.PauseTiming();
        std::string read = text;  // the file as read
        std::optional<aot::ResourcePathMap> map(std::in_place);
        state.ResumeTiming();
        std::size_t n = aot::MappingFile::Parse(read, *map);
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
        std::size_t n = aot::MappingFile::Parse(read, *map);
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

// ---- Scale: the aims, each as counters ----

// The machine is shared and often oversubscribed: the thread's own CPU time leaves out the
// time it waits for a core (page faults still count, in its kernel time).
struct Clock {
    using duration = std::chrono::nanoseconds;
    static std::chrono::nanoseconds now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double LoadAverage() {
    double load = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    return load;
}

const std::string& TextOf(int lines) {
    static std::vector<std::pair<int, std::string>> texts;
    for (auto& [n, text] : texts) {
        if (n == lines)
            return text;
    }
    texts.emplace_back(lines, MakeMapping("\r\n", lines));
    return texts.back().second;
}

// Seconds of one parse of `text` into a fresh map; the map is dropped untimed.
double TimedLoad(const std::string& text) {
    std::optional<aot::ResourcePathMap> map(std::in_place);
    const auto start = Clock::now();
    std::size_t n = aot::MappingFile::Parse(text, *map);
    const auto end = Clock::now();
    benchmark::DoNotOptimize(n);
    map.reset();
    return Seconds(end - start);
}

double TimedMemchrCount(const std::string& text) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(CountLines(text));
    return Seconds(Clock::now() - start);
}

void BM_ScaleTableBytesFor100kEntries(benchmark::State& state) {
    for (auto _ : state) {
        aot::ResourcePathMap map;
        aot::MappingFile::Parse(TextOf(100000), map);
        state.counters["entries"] = static_cast<double>(map.size());
        state.counters["table_mb"] = static_cast<double>(map.HeldBytes()) / (1 << 20);
        state.counters["bytes_per_entry"] =
            static_cast<double>(map.HeldBytes()) / static_cast<double>(map.size());
        state.counters["file_mb"] = static_cast<double>(TextOf(100000).size()) / (1 << 20);
        // The keys' and asset paths' own characters, and the map's bytes against them (below 1
        // where asset paths that hold their key store it once).
        double chars = 0;
        map.ForEach([&](std::string_view k, std::string_view, std::string_view a) {
            chars += static_cast<double>(k.size() + a.size());
        });
        state.counters["chars_mb"] = chars / (1 << 20);
        state.counters["beyond_chars_mb"] =
            (static_cast<double>(map.HeldBytes()) - chars) / (1 << 20);
    }
    state.counters["load_avg"] = LoadAverage();
}
BENCHMARK(BM_ScaleTableBytesFor100kEntries)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ScaleLookupAgainstFlatHashMap(benchmark::State& state) {
    const Loaded& t = Table();
    absl::flat_hash_map<std::string, std::pair<std::string, std::string>> absl;
    absl.reserve(t.mapping.size());
    t.mapping.ForEach([&](std::string_view k, std::string_view b, std::string_view a) {
        absl.emplace(std::string(k), std::pair(std::string(b), std::string(a)));
    });
    // Every mapped key once, lower-cased already, in an order unrelated to the file's.
    std::vector<std::string> keys;
    for (int i = 0; i < kLines; ++i)
        keys.push_back(PathOf(static_cast<int>((std::int64_t{i} * 7919) % kLines)));
    std::vector<double> ours, theirs, ratios;
    std::size_t hits = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        double o = 0, a = 0;
        for (int side = 0; side < 2; ++side) {
            const bool runOurs = (side == 0) == oursFirst;
            const auto start = Clock::now();
            if (runOurs) {
                for (const std::string& k : keys) {
                    auto found = t.mapping.Find(k);
                    hits += found.has_value();
                    benchmark::DoNotOptimize(found);
                }
                o = Seconds(Clock::now() - start);
            } else {
                for (const std::string& k : keys) {
                    auto found = absl.find(k);
                    hits += found != absl.end();
                    benchmark::DoNotOptimize(found);
                }
                a = Seconds(Clock::now() - start);
            }
        }
        oursFirst = !oursFirst;
        ours.push_back(o * 1e9 / keys.size());
        theirs.push_back(a * 1e9 / keys.size());
        ratios.push_back(o / a);
    }
    if (hits != 2 * keys.size() * static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("a mapped path was not found");
    state.counters["ours_ns"] = Median(ours);
    state.counters["flat_hash_map_ns"] = Median(theirs);
    state.counters["ours_over_flat_hash_map"] = Median(ratios);
    state.counters["load_avg"] = LoadAverage();
}
BENCHMARK(BM_ScaleLookupAgainstFlatHashMap)->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_ScaleLoadAgainstMemchrLineCount(benchmark::State& state) {
    const std::string& text = TextOf(100000);
    std::vector<double> ratios, loads, counts;
    for (auto _ : state) {
        const double count = TimedMemchrCount(text);
        const double load = TimedLoad(text);
        loads.push_back(load * 1e3);
        counts.push_back(count * 1e3);
        ratios.push_back(load / count);
    }
    state.counters["load_ms"] = Median(loads);
    state.counters["memchr_ms"] = Median(counts);
    state.counters["load_over_memchr"] = Median(ratios);
    state.counters["load_avg"] = LoadAverage();
}
BENCHMARK(BM_ScaleLoadAgainstMemchrLineCount)->Iterations(21)->Unit(benchmark::kMillisecond);

void BM_ScaleLoadPerLineAcrossSizes(benchmark::State& state) {
    const int sizes[] = {10000, 100000, 1000000};
    std::vector<double> perLine[3];
    std::vector<double> spreads;
    int round = 0;
    for (auto _ : state) {
        double ns[3] = {};
        for (int k = 0; k < 3; ++k) {
            const int s = (k + round) % 3;  // each size first in turn
            // Small texts are loaded several times, so each size's sample takes about as long.
            const int repeats = 1000000 / sizes[s];
            double total = 0;
            for (int r = 0; r < repeats; ++r)
                total += TimedLoad(TextOf(sizes[s]));
            ns[s] = total * 1e9 / (static_cast<double>(sizes[s]) * repeats);
        }
        ++round;
        for (int s = 0; s < 3; ++s)
            perLine[s].push_back(ns[s]);
        spreads.push_back(*std::max_element(ns, ns + 3) / *std::min_element(ns, ns + 3));
    }
    state.counters["per_line_ns_10k"] = Median(perLine[0]);
    state.counters["per_line_ns_100k"] = Median(perLine[1]);
    state.counters["per_line_ns_1m"] = Median(perLine[2]);
    state.counters["1m_over_100k"] = Median(perLine[2]) / Median(perLine[1]);
    state.counters["largest_over_smallest"] = Median(spreads);
    state.counters["load_avg"] = LoadAverage();
}
BENCHMARK(BM_ScaleLoadPerLineAcrossSizes)->Iterations(9)->Unit(benchmark::kMillisecond);

void BM_ScaleDistinctBundlesAt1M(benchmark::State& state) {
    aot::ResourcePathMap map;
    aot::MappingFile::Parse(TextOf(1000000), map);
    std::vector<double> kept, walked;
    std::size_t agree = 0;
    for (auto _ : state) {
        // As the remaining preload takes them: the names, copied.
        auto start = Clock::now();
        std::vector<std::string_view> distinct = map.DistinctBundles();
        std::vector<std::string> names(distinct.begin(), distinct.end());
        kept.push_back(Seconds(Clock::now() - start) * 1e3);
        // The walk over every entry it replaces.
        start = Clock::now();
        std::vector<std::string> walk;
        std::unordered_set<std::string_view> seen;
        map.ForEach([&](std::string_view, std::string_view bundle, std::string_view) {
            if (seen.insert(bundle).second)
                walk.emplace_back(bundle);
        });
        walked.push_back(Seconds(Clock::now() - start) * 1e3);
        agree += walk == names;
    }
    if (agree != static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("the kept names differ from a walk over the entries");
    state.counters["distinct_ms"] = Median(kept);
    state.counters["walk_ms"] = Median(walked);
    state.counters["bundles"] = static_cast<double>(map.DistinctBundles().size());
    state.counters["load_avg"] = LoadAverage();
}
BENCHMARK(BM_ScaleDistinctBundlesAt1M)->Iterations(15)->Unit(benchmark::kMillisecond);

// ---- Resident bytes per line: a fresh process reads a 1M-line file through the registry ----

constexpr const char* kChildRole = "AOT_MAPPING_BENCH_RESIDENT";

double StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field))
            return std::strtod(line.c_str() + std::strlen(field), nullptr);
    }
    return 0;
}

// The child: reads the mapping file named by the role's value and parses it as the registry
// does (a 1M-line mapping is past the registry's read limit), and prints the growth of the
// resident set and of its peak, in kB, once the text is gone.
int RunResidentChild(const char* file) {
    const double rss = StatusKb("VmRSS:"), hwm = StatusKb("VmHWM:");
    aot::ResourcePathMap map;
    {
        const std::string text = core::File::ReadAllText(file);
        aot::MappingFile::Parse(text, map);
    }
    std::printf("%.1f %.1f %d\n", StatusKb("VmRSS:") - rss, StatusKb("VmHWM:") - hwm,
                map.ContainsKey(PathOf(7)) ? 1 : 0);
    return 0;
}

bool SpawnResident(const std::string& file, double& rssKb, double& hwmKb) {
    const auto text = bench_support::RunSelfAsChild(kChildRole, file);
    int found = 0;
    return text && std::sscanf(text->c_str(), "%lf %lf %d", &rssKb, &hwmKb, &found) == 3 &&
           found == 1;
}

void BM_ScaleResidentBytesPerLineAt1M(benchmark::State& state) {
    namespace fs = std::filesystem;
    constexpr int kMillion = 1000000;
    const fs::path file =
        fs::temp_directory_path() / ("bench-resident-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(file, std::ios::binary) << TextOf(kMillion);
    std::vector<double> resident, peak;
    for (auto _ : state) {
        double rss = 0, hwm = 0;
        if (!SpawnResident(file.string(), rss, hwm)) {
            state.SkipWithError("the child's load failed");
            break;
        }
        resident.push_back(rss * 1024 / kMillion);
        peak.push_back(hwm * 1024 / kMillion);
    }
    std::error_code ignored;
    fs::remove(file, ignored);
    state.counters["resident_bytes_per_line"] = Median(resident);
    state.counters["peak_bytes_per_line"] = Median(peak);
    state.counters["file_bytes_per_line"] = static_cast<double>(TextOf(kMillion).size()) / kMillion;
    state.counters["load_avg"] = LoadAverage();
}
BENCHMARK(BM_ScaleResidentBytesPerLineAt1M)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (const char* file = std::getenv(kChildRole))
        return RunResidentChild(file);
    return bench_support::RunBenchmarks(argc, argv);
}
