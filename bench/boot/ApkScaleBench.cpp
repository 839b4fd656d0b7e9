// The boot of an APK holding 1,000 more bundles than the sample's (each named in the mapping)
// against the boot of the sample's own APK, from the boot scene to the main scene, the boots
// interleaved in one run; and a third boot, of the same 1,000 bundles left out of the mapping,
// which parts what the bundles cost from what their mapping lines cost. The three APKs (the
// sample's a byte-for-byte copy) are written into a temporary folder when the program starts and
// removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "FreshSampleDevice.h"
#include "core/File.h"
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

// Every APK the bench boots is written by this one write of its whole content, the sample's copy
// too, so that the three files reach the page cache the same way. How a file was written shows in
// how fast it is read back: the 1.3 MB module bundle read from the zip writer's output (many small
// writes) took about a tenth longer than the same bytes written at once, and that would be charged
// to the package's size.
void WriteWhole(const fs::path& path, std::string_view bytes) {
    const std::string aside = path.string() + ".part";
    const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot write " + aside);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + aside);
        }
        done += std::size_t(n);
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced)
        throw std::runtime_error("cannot write " + aside);
    fs::rename(aside, path);
}

fs::path BenchFolder(std::string_view kind) {
    fs::path root = fs::temp_directory_path() /
                    ("bench-apk-scale-" + std::to_string(::getpid()) + "-" + std::string(kind));
    fs::create_directories(root);
    return root;
}

class SampleCopy {
  public:
    SampleCopy() : root_(BenchFolder("sample")) {
        WriteWhole(path(), core::File::ReadAllText(AOT_SAMPLE_APK));
    }
    ~SampleCopy() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::string path() const { return (root_ / "sample.apk").string(); }

  private:
    fs::path root_;
};

class LargeApk {
  public:
    explicit LargeApk(bool mapped) : mapped_(mapped) {
        root_ = BenchFolder(mapped ? "mapped" : "unmapped");
        const std::string written = (root_ / "zip-writer.apk").string();
        auto sample = storage::ZipArchive::OpenFile(AOT_SAMPLE_APK);
        pipeline::ZipWriter apk(written);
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
        WriteWhole(path(), core::File::ReadAllText(written));
        fs::remove(written);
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
    static const SampleCopy sample;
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
            a = BootMs(sample.path());
        } else {
            a = BootMs(sample.path());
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
    double load[1] = {0};
    state.counters["load_average"] = ::getloadavg(load, 1) == 1 ? load[0] : -1;
}
BENCHMARK(BM_Boot1000BundleApkAgainstSample)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

BENCHMARK_MAIN();
