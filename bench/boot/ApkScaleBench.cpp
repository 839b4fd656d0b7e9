// The boot of an APK holding 1,000 more bundles than the sample's (each named in the mapping)
// against the boot of the sample's own APK, from the boot scene to the main scene, the two
// boots interleaved in one run; and a third boot, of the same 1,000 bundles left out of the
// mapping, which parts what the bundles cost from what their mapping lines cost. The larger APKs is
// a copy of the sample's, written into a temporary folder when the program starts and removed at
// exit.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "FreshSampleDevice.h"
#include "engine/Engine.h"
#include "engine/EngineLog.h"
#include "engine/SceneManager.h"
#include "pipeline/BundleWriter.h"
#include "pipeline/ZipWriter.h"
#include "runtime/Runtime.h"
#include "runtime/Settings.h"
#include "storage/ZipArchive.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kExtraBundles = 1000;
constexpr std::string_view kBundleFolder = "assets/AssetbundlesCache/";
constexpr std::string_view kMapping = "assets/HybridCLRPrefabMapping.txt";
constexpr const char* kMainSceneLoaded = "[GameStartup] Scene loaded successfully: ";

class LargeApk {
  public:
    explicit LargeApk(bool mapped) : mapped_(mapped) {
        root_ = fs::temp_directory_path() / ("bench-apk-scale-" + std::to_string(::getpid()) +
                                             (mapped ? "-mapped" : "-unmapped"));
        fs::create_directories(root_);
        auto sample = storage::ZipArchive::OpenFile(AOT_SAMPLE_APK);
        pipeline::ZipWriter apk(path());
        std::string mapping;
        for (std::uint64_t i = 0; i < sample->EntryCount(); ++i) {
            storage::ZipArchive::Entry entry = sample->Stat(i);
            auto bytes = sample->Read(i, entry.size);
            std::string text(bytes.begin(), bytes.end());
            if (entry.name == kMapping) {
                mapping = std::move(text);
                continue;
            }
            apk.AddBytes(entry.name, std::move(text),
                         entry.stored ? pipeline::ZipWriter::Method::Store
                                      : pipeline::ZipWriter::Method::Deflate);
        }
        for (int b = 0; b < kExtraBundles; ++b) {
            const std::string number = std::to_string(b);
            const std::string name = "resprefab_gen" + number;
            const std::string file = (root_ / name).string();
            pipeline::BundleWriter bundle(file, name, false);
            bundle.AddBytes("gen" + number + "/Note.txt", "generated " + number);
            bundle.AddBytes("gen" + number + "/Data.txt", std::string(256, 'd'));
            bundle.Commit();
            apk.AddFile(std::string(kBundleFolder) + name, file,
                        pipeline::ZipWriter::Method::Store);
            if (mapped_)
                mapping += "gen" + number + "/note|" + name + "|gen" + number + "/Note.txt\n";
        }
        apk.AddBytes(kMapping, std::move(mapping), pipeline::ZipWriter::Method::Deflate);
        apk.Commit();
    }
    ~LargeApk() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::string path() const { return (root_ / "large.apk").string(); }

  private:
    bool mapped_;
    fs::path root_;
};

const std::string kPersistent = (fs::temp_directory_path() / "aot-bench-apk-scale-files").string();

// The boot scene, then frames until the main scene is loaded.
double BootMs(const std::string& apk) {
    bench_support::FreshSampleDevice(apk, kPersistent);
    bool loaded = false;
    auto subscription = engine::EngineLog::AddListener([&](const engine::LogEntry& entry) {
        if (std::string_view(entry.text).starts_with(kMainSceneLoaded))
            loaded = true;
    });
    const auto start = Clock::now();
    engine::SceneManager::LoadScene("Boot");
    engine::Engine::RunUntil([&] { return loaded; }, {.maxFrames = 100000});
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!loaded)
        throw std::runtime_error("the boot of " + apk + " did not reach the main scene");
    return ms;
}

void BM_Boot1000BundleApkAgainstSample(benchmark::State& state) {
    static const LargeApk large(true);
    static const LargeApk unmapped(false);
    runtime::Settings settings;
    settings.AddTrustedKeyFile(AOT_DEV_PUBLIC_KEY);
    runtime::Runtime::Instance().Configure(settings);
    std::vector<double> ratios, unmappedRatios;
    double sampleMs = 0, largeMs = 0, unmappedMs = 0;
    bool largeFirst = false;
    for (auto _ : state) {
        // Alternate which goes first, so neither always runs on the other's warm caches.
        double a = 0, b = 0, c = 0;
        if (largeFirst) {
            b = BootMs(large.path());
            c = BootMs(unmapped.path());
            a = BootMs(AOT_SAMPLE_APK);
        } else {
            a = BootMs(AOT_SAMPLE_APK);
            c = BootMs(unmapped.path());
            b = BootMs(large.path());
        }
        largeFirst = !largeFirst;
        sampleMs += a;
        largeMs += b;
        unmappedMs += c;
        ratios.push_back(b / a);
        unmappedRatios.push_back(c / a);
    }
    bench_support::FreshSampleDevice(AOT_SAMPLE_APK, kPersistent);
    std::sort(ratios.begin(), ratios.end());
    std::sort(unmappedRatios.begin(), unmappedRatios.end());
    const double n = double(state.iterations());
    state.counters["sample_boot_ms"] = sampleMs / n;
    state.counters["large_boot_ms"] = largeMs / n;
    state.counters["large_over_sample"] = largeMs / sampleMs;
    state.counters["large_over_sample_median"] = ratios[ratios.size() / 2];
    state.counters["unmapped_boot_ms"] = unmappedMs / n;
    state.counters["unmapped_over_sample_median"] = unmappedRatios[unmappedRatios.size() / 2];
    state.counters["large_apk_kb"] = double(fs::file_size(large.path())) / 1024;
}
BENCHMARK(BM_Boot1000BundleApkAgainstSample)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

BENCHMARK_MAIN();
