// Bundle storage speed, each figure a ratio of two measurements taken side by side:
//   - opening a 1 GiB bundle against a 1 MiB bundle with the same entries (about 1: opening
//     reads the directory and the manifest, never the asset bytes);
//   - four asynchronous opens side by side against the same four one after the other, pinned
//     to four cores found idle ("not measured" where there are none), the main thread asleep
//     while it waits; medians over the iterations, each of which times both;
//   - opening a bundle of 20,000 entries against File::ReadAllBytes of the same file, and
//     against a peer: libzip's zip_open and one zip_name_locate of the same file;
//   - LoadAsset of a 64 MiB stored asset against File::ReadAllBytes of the same bytes.
// The bundles are written into a temporary folder when the program starts and removed at exit.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "IdleCores.h"
#include "core/File.h"
#include "engine/ResourceBundle.h"
#include "engine/TextAsset.h"
#include "engine/Workers.h"
#include "pipeline/BundleWriter.h"
#include "storage/BundleManifest.h"
#include "storage/ZipArchive.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 16;
constexpr std::size_t kBigEntry = 64u << 20;    // 16 x 64 MiB = 1 GiB
constexpr std::size_t kSmallEntry = 64u << 10;  // 16 x 64 KiB = 1 MiB
// Entries per bundle of the side-by-side opens: a typical bundle, and one large enough that
// opening it costs something (and that any process-wide lock in the directory read, such as
// glibc's time-zone lock behind mktime(), would show in).
constexpr int kFewEntries = 200;
constexpr int kManyEntries = 20000;

class Files {
  public:
    Files() {
        root_ = fs::temp_directory_path() / ("bench-storage-" + std::to_string(::getpid()));
        fs::create_directories(root_);
        WriteFilled(path("big.bin"), kBigEntry, 'b');
        WriteFilled(path("small.bin"), kSmallEntry, 's');
        WriteBundle("big", path("big.bin"), kEntries);
        WriteBundle("small", path("small.bin"), kEntries);
        for (int entries : {kFewEntries, kManyEntries})
            for (int i = 0; i < 4; ++i) {
                std::string name = OpenName(entries, i);
                pipeline::BundleWriter bundle(path(name), name, false);
                for (int e = 0; e < entries; ++e)
                    bundle.AddBytes("Data/entry" + std::to_string(e) + ".txt", "x");
                bundle.Commit();
            }
    }
    ~Files() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::string path(const std::string& name) const { return (root_ / name).string(); }
    static std::string OpenName(int entries, int i) {
        return "open" + std::to_string(entries) + "_" + std::to_string(i);
    }

  private:
    static void WriteFilled(const std::string& file, std::size_t size, char fill) {
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, fill);
        for (std::size_t done = 0; done < size; done += std::min(block.size(), size - done))
            out.write(block.data(), std::streamsize(std::min(block.size(), size - done)));
    }
    void WriteBundle(const std::string& name, const std::string& source, int entries) {
        pipeline::BundleWriter bundle(path(name), name, false);
        for (int e = 0; e < entries; ++e)
            bundle.AddFile("Data/asset" + std::to_string(e) + ".bin", source);
        bundle.Commit();
    }
    fs::path root_;
};

const Files& TheFiles() {
    static Files files;
    return files;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

template <class F>
double Time(F&& f) {
    auto start = Clock::now();
    f();
    return Seconds(Clock::now() - start);
}

void OpenAndClose(const std::string& location) {
    auto bundle = engine::ResourceBundle::LoadFromFile(location);
    if (!bundle)
        throw std::runtime_error("cannot open " + location);
    bundle->Unload(true);
}

void BM_Open1GiBAgainst1MiB(benchmark::State& state) {
    const auto& files = TheFiles();
    double big = 0, small = 0;
    for (auto _ : state) {
        big += Time([&] { OpenAndClose(files.path("big")); });
        small += Time([&] { OpenAndClose(files.path("small")); });
    }
    state.counters["big_us"] = big / state.iterations() * 1e6;
    state.counters["small_us"] = small / state.iterations() * 1e6;
    state.counters["ratio_big_to_small"] = big / small;
    state.counters["big_file_MiB"] = double(fs::file_size(files.path("big"))) / (1 << 20);
}
BENCHMARK(BM_Open1GiBAgainst1MiB);

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Sleeps until the worker is done, then publishes: a waiter spinning on one of the four pinned
// cores would leave three for the four opens, and the last woken worker would wait for a core
// while another ran its open after its own.
void AwaitOpen(const engine::BundleOpenOperation& op) {
    op.WaitUntilWorkerFinished();
    if (!op.isDone())
        throw std::runtime_error("an open finished yet is not done");
}

void BM_FourAsyncOpensSideBySideAgainstInTurn(benchmark::State& state) {
    const auto& files = TheFiles();
    const int entries = int(state.range(0));
    // The workers first, so that the pin reaches them too.
    benchmark::DoNotOptimize(engine::Workers::threadCount());
    bench_support::PinnedToIdleCores pin(4);
    if (!pin.pinned()) {
        state.SkipWithError(("not measured: " + pin.why()).c_str());
        return;
    }
    // The time until all four are open, and the page faults the process took meanwhile;
    // closing them afterwards is not part of it.
    auto openAll = [&](bool together, std::vector<double>& faultsPerOpen) {
        std::vector<engine::BundleOpenOperation> ops;
        const long faultsBefore = MinorFaults();
        double seconds = Time([&] {
            for (int i = 0; i < 4; ++i) {
                ops.push_back(engine::ResourceBundle::LoadFromFileAsync(
                    files.path(Files::OpenName(entries, i))));
                if (!together)
                    AwaitOpen(ops.back());
            }
            for (auto& op : ops)
                AwaitOpen(op);
        });
        faultsPerOpen.push_back(double(MinorFaults() - faultsBefore) / 4);
        for (auto& op : ops) {
            if (!op.assetBundle())
                throw std::runtime_error("an open failed");
            op.assetBundle()->Unload(true);
        }
        return seconds;
    };
    // Each iteration times both, one after the other; the medians leave out the iterations
    // that another process on the machine disturbed.
    std::vector<double> together, inTurn, ratios, togetherFaults, inTurnFaults;
    for (auto _ : state) {
        together.push_back(openAll(true, togetherFaults));
        inTurn.push_back(openAll(false, inTurnFaults));
        ratios.push_back(inTurn.back() / together.back());
    }
    state.counters["side_by_side_ms"] = Median(together) * 1e3;
    state.counters["in_turn_ms"] = Median(inTurn) * 1e3;
    state.counters["ratio_in_turn_to_side_by_side"] = Median(ratios);
    // Fresh memory an open touches costs a fault per page, and faults of threads side by side
    // contend in the kernel: the figure that moves both times most.
    state.counters["side_by_side_faults_per_open"] = Median(togetherFaults);
    state.counters["in_turn_faults_per_open"] = Median(inTurnFaults);
    state.counters["workers"] = double(engine::Workers::threadCount());
    state.counters["cores"] = double(std::thread::hardware_concurrency());
    state.counters["pinned_cores"] = 4;
    state.counters["load_average"] = bench_support::PinnedToIdleCores::LoadAverage();
    state.SetLabel("cores " + pin.cores());
}
BENCHMARK(BM_FourAsyncOpensSideBySideAgainstInTurn)
    ->Arg(kFewEntries)
    ->Arg(kManyEntries)
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);

void BM_Open20000EntriesAgainstReadAllBytes(benchmark::State& state) {
    const auto& files = TheFiles();
    const std::string location = files.path(Files::OpenName(kManyEntries, 0));
    // The open's steps timed alone beside it: what a faster open could still not skip.
    // Every figure is the median over the iterations of that iteration's own, so an iteration the
    // machine took the core away in counts once, not in a sum.
    std::vector<double> open, read, directory, inflate, parse, peer, openToRead, peerOverOpen,
        stepsToRead;
    for (auto _ : state) {
        open.push_back(Time([&] { OpenAndClose(location); }));
        peer.push_back(Time([&] {
            int error = 0;
            zip_t* zip = zip_open(location.c_str(), ZIP_RDONLY, &error);
            if (!zip || zip_name_locate(zip, storage::BundleManifest::kEntry.data(), 0) < 0)
                throw std::runtime_error("libzip cannot open " + location);
            zip_discard(zip);
        }));
        read.push_back(Time([&] {
            auto bytes = core::File::ReadAllBytes(location);
            benchmark::DoNotOptimize(bytes.data());
        }));
        std::unique_ptr<storage::ZipArchive> zip;
        directory.push_back(Time([&] { zip = storage::ZipArchive::OpenFile(location); }));
        std::vector<std::uint8_t> text;
        inflate.push_back(Time([&] {
            text = zip->Read(*zip->Find(storage::BundleManifest::kEntry),
                             storage::BundleManifest::kMaxManifestBytes);
        }));
        parse.push_back(Time([&] {
            auto manifest = storage::BundleManifest::Parse(
                std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
            benchmark::DoNotOptimize(manifest.assets.data());
        }));
        openToRead.push_back(open.back() / read.back());
        peerOverOpen.push_back(peer.back() / open.back());
        stepsToRead.push_back((directory.back() + inflate.back()) / read.back());
    }
    state.counters["open_ms"] = Median(open) * 1e3;
    state.counters["read_all_bytes_ms"] = Median(read) * 1e3;
    state.counters["ratio_open_to_read"] = Median(openToRead);
    state.counters["libzip_open_locate_ms"] = Median(peer) * 1e3;
    state.counters["libzip_over_open"] = Median(peerOverOpen);
    state.counters["directory_ms"] = Median(directory) * 1e3;
    state.counters["manifest_inflate_ms"] = Median(inflate) * 1e3;
    state.counters["manifest_parse_ms"] = Median(parse) * 1e3;
    state.counters["directory_and_inflate_to_read"] = Median(stepsToRead);
    state.counters["load_average"] = bench_support::PinnedToIdleCores::LoadAverage();
    state.counters["file_KiB"] = double(fs::file_size(location)) / 1024;
}
BENCHMARK(BM_Open20000EntriesAgainstReadAllBytes)->MinTime(2.0)->Unit(benchmark::kMillisecond);

void BM_LoadAsset64MiBAgainstReadAllBytes(benchmark::State& state) {
    const auto& files = TheFiles();
    auto bundle = engine::ResourceBundle::LoadFromFile(files.path("big"));
    double load = 0, read = 0;
    for (auto _ : state) {
        load += Time([&] {
            auto asset = bundle->LoadAsset<engine::TextAsset>("asset3");
            if (!asset || asset->bytes().size() != kBigEntry)
                throw std::runtime_error("no asset");
            benchmark::DoNotOptimize(asset->bytes().data());
        });
        // A fresh load next time: the bundle hands out the loaded object otherwise.
        bundle->Unload(true);
        bundle = engine::ResourceBundle::LoadFromFile(files.path("big"));
        read += Time([&] {
            auto bytes = core::File::ReadAllBytes(files.path("big.bin"));
            benchmark::DoNotOptimize(bytes.data());
        });
    }
    bundle->Unload(true);
    state.counters["load_asset_ms"] = load / state.iterations() * 1e3;
    state.counters["read_all_bytes_ms"] = read / state.iterations() * 1e3;
    state.counters["ratio_load_to_read"] = load / read;
}
BENCHMARK(BM_LoadAsset64MiBAgainstReadAllBytes)->Unit(benchmark::kMillisecond);

}  // namespace
