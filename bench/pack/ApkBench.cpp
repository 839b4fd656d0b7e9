// `aot-pack apk` of a 500 MB package against `zip -0 -r` of the same folder, run alternately in
// one process so both see the same machine. The package is made once at start-up in the
// temporary folder (never committed): 100 bundles of 5 MB of incompressible assets, the
// mapping, a metadata file list and images, and the built-in scenes. Counters: each tool's
// median seconds, the median of the per-round ratios aot-pack / zip (aim <= 0.6), and the
// load average at the end. Nine rounds, each running both tools, the first one alternating.
//
//   build/release/bin/bench_pack
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pipeline/BundleWriter.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBundles = 100;
constexpr std::size_t kAssetsPerBundle = 5;
constexpr std::size_t kAssetBytes = 1u << 20;

std::string Noise(std::size_t size, std::uint64_t seed) {
    std::string bytes(size, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(bytes.data() + i, &x, 8);
    }
    return bytes;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The package folder, made on first use.
const fs::path& Package() {
    static const fs::path root = [] {
        fs::path dir = fs::temp_directory_path() / ("aot-pack-bench-" + std::to_string(getpid()));
        fs::remove_all(dir);
        const fs::path cache = dir / "assets/AssetbundlesCache";
        fs::create_directories(cache);
        std::string mapping;
        for (int b = 0; b < kBundles; ++b) {
            const std::string name = "resprefab_group_" + std::to_string(b);
            pipeline::BundleWriter bundle((cache / name).string(), name, false);
            for (std::size_t a = 0; a < kAssetsPerBundle; ++a) {
                const std::string asset = "Data/item_" + std::to_string(a) + ".bytes";
                bundle.AddBytes(asset, Noise(kAssetBytes, b * 31 + a));
                mapping += "group_" + std::to_string(b) + "/item_" + std::to_string(a) + "|" +
                           name + "|" + asset + "\n";
            }
            bundle.Commit();
        }
        WriteFile(dir / "assets/HybridCLRPrefabMapping.txt", mapping);
        WriteFile(dir / "assets/AOTMetadata/filelist.txt", "aot_core.dll.bytes\n");
        WriteFile(dir / "assets/AOTMetadata/aot_core.dll.bytes", Noise(200000, 7));
        WriteFile(dir / "builtin/scenes.txt", "Scenes/Boot.scene\n");
        WriteFile(dir / "builtin/Scenes/Boot.scene",
                  R"({"objects": [{"name": "Boot", "components": [{"type": "GameStartup"}]}]})");
        return dir;
    }();
    return root;
}

// Seconds the command took; aborts the benchmark when it fails.
double Seconds(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    int status = std::system(command.c_str());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_ApkAgainstZipStore(benchmark::State& state) {
    const fs::path& package = Package();
    const fs::path apk = package.parent_path() / (package.filename().string() + ".apk");
    const fs::path zip = package.parent_path() / (package.filename().string() + ".zip");
    const std::string pack = std::string("'") + AOT_PACK + "' apk '" + apk.string() +
                             "' --quiet --assets '" + (package / "assets").string() +
                             "' --builtin '" + (package / "builtin").string() + "' >/dev/null";
    const std::string store = "cd '" + package.string() + "' && '" AOT_ZIP "' -0 -r -q '" +
                              zip.string() + "' assets builtin";
    std::vector<double> packs;
    std::vector<double> zips;
    std::vector<double> ratios;
    bool packFirst = true;
    for (auto _ : state) {
        fs::remove(apk);
        fs::remove(zip);
        double p = 0;
        double z = 0;
        // Alternate which runs first, so neither always meets the other's write-back.
        if (packFirst) {
            p = Seconds(pack);
            z = Seconds(store);
        } else {
            z = Seconds(store);
            p = Seconds(pack);
        }
        packFirst = !packFirst;
        packs.push_back(p);
        zips.push_back(z);
        ratios.push_back(p / z);
    }
    state.counters["aot_pack_s"] = Median(packs);
    state.counters["zip_0_s"] = Median(zips);
    state.counters["ratio"] = Median(ratios);
    state.counters["bytes"] = static_cast<double>(fs::file_size(apk));
    double load[1] = {0};
    getloadavg(load, 1);
    state.counters["load1"] = load[0];
    fs::remove(apk);
    fs::remove(zip);
}

BENCHMARK(BM_ApkAgainstZipStore)->Unit(benchmark::kSecond)->Iterations(9);

// Leave no 500 MB folder behind.
struct Cleanup {
    ~Cleanup() {
        std::error_code error;
        fs::remove_all(fs::temp_directory_path() / ("aot-pack-bench-" + std::to_string(getpid())),
                       error);
    }
} cleanup;

}  // namespace
