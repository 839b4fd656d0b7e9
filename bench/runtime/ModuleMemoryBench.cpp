// What a big module costs in memory: the peak resident bytes of a fresh process whose
// hot-update loader loads the sample module padded to 250 MB, with and without 500 MB of
// symbols, from a bundle (deflated, as aot-pack writes it) and from loose files. Each case
// runs in a child process of its own (a process's peak only grows), which reports its peak
// (VmHWM) before and after the load; the counters are the load's growth per byte of what
// was loaded (peak_per_byte: 1.0 means one resident copy) and per byte of package read
// (peak_per_package_byte: the amplification of a deflated bundle).
//
// The boot's preparation of the module (reading it ahead on a worker) runs first, as it does
// at a start, when the case says so.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AOTBootstrap/hotupdate/HotUpdateLoader.h"
#include "SelfChild.h"
#include "core/File.h"
#include "core/PersistentFolders.h"
#include "engine/Device.h"
#include "engine/GameObject.h"
#include "engine/ResourceBundle.h"
#include "pipeline/BundleWriter.h"
#include "pipeline/ImageSigner.h"
#include "runtime/Runtime.h"
#include "runtime/SignedImage.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kImageBytes = 250u << 20;
constexpr std::size_t kSymbolBytes = 500u << 20;
constexpr const char* kRole = "AOT_MODULE_MEMORY_CASE";

std::uint64_t StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field))
            return std::stoull(line.substr(std::string_view(field).size()));
    return 0;
}

std::uint64_t FileBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? std::uint64_t(st.st_size) : 0;
}

// One device folder per kind of case, written once for the whole run.
struct Device {
    std::string root;
    std::uint64_t loadedBytes = 0;   // image and symbols, as the module gets them
    std::uint64_t packageBytes = 0;  // what the loader reads from storage
};

std::string Package(const std::string& root) {
    return root + "/app";
}
std::string Streaming(const std::string& root) {
    return Package(root) + "/assets";
}

// The sample module's payload padded to `imageBytes`, signed binding `symbols`.
std::vector<std::uint8_t> BigImage(const std::vector<std::uint8_t>& symbols) {
    const auto sample = core::File::ReadAllBytes(BENCH_MODULE_DLL);
    auto payload = runtime::SignedImage::Parse(sample).payload();
    std::vector<std::uint8_t> padded(payload.begin(), payload.end());
    padded.resize(kImageBytes);
    return pipeline::ImageSigner::Sign(padded, symbols, pipeline::PrivateKey::FromFile(BENCH_KEY));
}

// The sample's symbol file padded to `kSymbolBytes`; empty when `with` is false.
std::vector<std::uint8_t> BigSymbols(bool with) {
    if (!with)
        return {};
    auto symbols = core::File::ReadAllBytes(BENCH_MODULE_PDB);
    symbols.resize(kSymbolBytes);
    return symbols;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    core::File::WriteAllBytes(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Device Make(bool bundle, bool symbols) {
    Device device;
    std::string pattern = (fs::temp_directory_path() / "aot-module-memory-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return device;
    device.root = pattern;
    fs::create_directories(Streaming(pattern));
    fs::create_directories(pattern + "/files");
    const auto pdb = BigSymbols(symbols);
    const auto image = BigImage(pdb);
    device.loadedBytes = image.size() + pdb.size();
    if (bundle) {
        const std::string folder =
            Streaming(pattern) + "/" + std::string(core::PersistentFolders::kAssetBundles);
        fs::create_directories(folder);
        const std::string path = folder + "/hotupdate";
        pipeline::BundleWriter writer(path, "hotupdate", /*compress=*/true);
        writer.AddBytes("Assembly-CSharp.dll.bytes", std::string(image.begin(), image.end()));
        if (symbols)
            writer.AddBytes("Assembly-CSharp.pdb.bytes", std::string(pdb.begin(), pdb.end()));
        writer.Commit();
        device.packageBytes = FileBytes(path);
    } else {
        WriteFile(Streaming(pattern) + "/HotUpdateDlls/Assembly-CSharp.dll", image);
        if (symbols)
            WriteFile(Streaming(pattern) + "/HotUpdateDlls/Assembly-CSharp.pdb", pdb);
        device.packageBytes = device.loadedBytes;
    }
    return device;
}

// Removed again at the end of the run.
struct Devices {
    std::optional<Device> made[2][2];
    ~Devices() {
        for (auto& row : made)
            for (auto& device : row)
                if (device && !device->root.empty()) {
                    std::error_code ignored;
                    fs::remove_all(device->root, ignored);
                }
    }
};

const Device& DeviceFor(bool bundle, bool symbols) {
    static Devices devices;
    auto& device = devices.made[bundle][symbols];
    if (!device)
        device = Make(bundle, symbols);
    return *device;
}

// What the process holds: its anonymous resident pages and every memory file it has open.
// A memory file's pages are memory once written, yet count in VmRSS only once mapped and
// touched, so VmHWM alone misses a copy that is written into one while a buffer is alive.
std::uint64_t HeldBytes() {
    std::uint64_t held = StatusKb("RssAnon:") * 1024;
    std::set<ino_t> seen;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = fs::read_symlink(entry.path(), error).string();
        struct stat st {};
        if (!error && target.starts_with("/memfd:") && ::stat(entry.path().c_str(), &st) == 0 &&
            seen.insert(st.st_ino).second)
            held += std::uint64_t(st.st_size);
    }
    return held;
}

// The most HeldBytes() was while it ran, sampled every millisecond.
class HeldPeak {
  public:
    HeldPeak()
        : sampler_([this] {
              while (!stop_) {
                  peak_ = std::max<std::uint64_t>(peak_, HeldBytes());
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    std::uint64_t Stop() {
        stop_ = true;
        sampler_.join();
        return std::max<std::uint64_t>(peak_, HeldBytes());
    }

  private:
    std::atomic<bool> stop_ = false;
    std::atomic<std::uint64_t> peak_ = 0;
    std::thread sampler_;
};

// The child: opens the device, loads, and prints the bytes held before, at the peak and after,
// and the growth of VmHWM.
int RunCase(const std::string& spec) {
    std::istringstream in(spec);
    std::string root;
    int prepare = 0;
    in >> root >> prepare;
    runtime::Settings settings;
    settings.AddTrustedKeyFile(BENCH_PUBLIC_KEY);
    runtime::Runtime::Instance().Configure(settings);
    engine::Device::Open(Package(root), root + "/files");
    auto* loader = engine::GameObject::Create("Boot")->AddComponent<aot::HotUpdateLoader>();
    const std::uint64_t heldBefore = HeldBytes();
    const std::uint64_t hwmBefore = StatusKb("VmHWM:") * 1024;
    HeldPeak peak;
    if (prepare) {
        std::thread worker(aot::HotUpdateLoader::ModulePreparation());
        worker.join();
    }
    loader->LoadHotUpdateAssemblies();
    const std::uint64_t heldPeak = peak.Stop();
    if (!runtime::Runtime::Instance().FindModule("Assembly-CSharp"))
        return 1;
    std::printf("%llu %llu %llu %llu\n", static_cast<unsigned long long>(heldBefore),
                static_cast<unsigned long long>(heldPeak),
                static_cast<unsigned long long>(HeldBytes()),
                static_cast<unsigned long long>(StatusKb("VmHWM:") * 1024 - hwmBefore));
    std::fflush(stdout);
    std::_Exit(0);
}

// Arguments: bundle (1) or loose files (0); with symbols (1) or without; preparation first.
void BM_ModulePeakMemory(benchmark::State& state) {
    const bool bundle = state.range(0) != 0, symbols = state.range(1) != 0;
    const bool prepare = state.range(2) != 0;
    const Device& device = DeviceFor(bundle, symbols);
    if (device.root.empty()) {
        state.SkipWithError("cannot make the device folder");
        return;
    }
    double before = 0, peak = 0, after = 0, hwm = 0;
    for (auto _ : state) {
        auto out = bench_support::RunSelfAsChild(
            kRole, device.root + " " + std::to_string(prepare ? 1 : 0));
        if (!out) {
            state.SkipWithError("the child did not load the module");
            return;
        }
        std::istringstream(*out) >> before >> peak >> after >> hwm;
    }
    const double loaded = double(device.loadedBytes), package = double(device.packageBytes);
    state.counters["package_MB"] = package / 1e6;
    state.counters["peak_MB"] = (peak - before) / 1e6;
    state.counters["held_after_MB"] = (after - before) / 1e6;
    state.counters["peak_per_byte"] = (peak - before) / loaded;
    state.counters["peak_per_package_byte"] = (peak - before) / package;
    state.counters["hwm_per_byte"] = hwm / loaded;
}
BENCHMARK(BM_ModulePeakMemory)
    ->ArgNames({"bundle", "symbols", "prepare"})
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({1, 0, 0})
    ->Args({1, 0, 1})
    ->Args({1, 1, 0})
    ->Args({1, 1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A child runs its case before the benchmark library starts.
const int kChild = [] {
    if (const char* spec = std::getenv(kRole))
        std::exit(RunCase(spec));
    return 0;
}();

}  // namespace
