// Applying a patch to a 100 MiB bundle (1 % of it changed in whole incompressible assets spread
// through it) into a staging file, against plain ZSTD_decompress of the same output from a
// frame of the target alone into a buffer already faulted in, timed side by side in each
// iteration. Counters: `per_plain` is the apply's speed over the plain decode's (aim >= 0.5),
// `anon_peak_MiB` the most anonymous resident memory the process gained during an apply,
// sampled from another thread (the base and staging file are file mappings, not counted; aim
// <= 8; `dctx_KiB` is the decoder context's size), `patch_MiB` the patch's size. The apply's
// costs apart, in the same iterations: `per_plain_staged`, the apply's speed over the plain
// frame decoded into a fresh staging file sized, mapped and hashed as the apply's is;
// `decode_per_plain`, the patch decoded into faulted memory over the plain decode, and
// `sha_GBps`, the result's SHA-256 alone. The page cache holds base and patch (a device
// hashed the base just before).
//   bench_net_patch --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "net/FolderHandle.h"
#include "net/PatchApplier.h"
#include "net/Sha256.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBundle = 100 << 20;
constexpr std::size_t kAsset = 64 << 10;
constexpr std::size_t kChangedAssets = kBundle / 100 / kAsset;  // 1 %

std::string Random(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t b = 0; b + 8 <= size; b += 8) {
        auto word = random();
        std::memcpy(bytes.data() + b, &word, 8);
    }
    return bytes;
}

std::size_t Check(std::size_t code) {
    if (ZSTD_isError(code))
        throw std::runtime_error(ZSTD_getErrorName(code));
    return code;
}

// RssAnon of /proc/self/status, in bytes.
std::uint64_t AnonResident() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("RssAnon:"))
            return std::stoull(line.substr(8)) * 1024;
    }
    return 0;
}

// The plain frame decoded into a fresh staging file, sized and mapped as the apply's is, and
// hashed: the same work as the apply but for the patch.
void PlainIntoFile(const std::string& path, const std::string& frame, std::size_t size) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::posix_fallocate(fd, 0, static_cast<off_t>(size)) != 0)
        throw std::runtime_error("cannot size " + path);
    void* out = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (out == MAP_FAILED)
        throw std::runtime_error("cannot map " + path);
    ::madvise(out, size, MADV_POPULATE_WRITE);
    Check(ZSTD_decompress(out, size, frame.data(), frame.size()));
    benchmark::DoNotOptimize(
        net::Sha256::OfBytes(std::string_view(static_cast<const char*>(out), size)));
    ::munmap(out, size);
    ::close(fd);
}

struct Files {
    std::string dir;
    std::string target;
    std::string sha256;
    std::string plainFrame;
    std::size_t patchBytes = 0;

    Files() {
        char pattern[] = "/tmp/aot-patch-bench-XXXXXX";
        dir = ::mkdtemp(pattern);
        std::string base = Random(kBundle, 1);
        target = base;
        const std::size_t step = kBundle / kChangedAssets;
        for (std::size_t i = 0; i < kChangedAssets; ++i)
            target.replace(i * step + step / 2, kAsset, Random(kAsset, 100 + i));
        sha256 = net::Sha256::OfBytes(target);

        std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(),
                                                                  &ZSTD_freeCCtx);
        ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 3);
        ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog,
                               std::bit_width(base.size() + target.size() - 1));
        ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_enableLongDistanceMatching, 1);
        ZSTD_CCtx_refPrefix(cctx.get(), base.data(), base.size());
        std::string patch(ZSTD_compressBound(target.size()), '\0');
        patch.resize(Check(
            ZSTD_compress2(cctx.get(), patch.data(), patch.size(), target.data(), target.size())));
        patchBytes = patch.size();
        plainFrame.resize(ZSTD_compressBound(target.size()));
        plainFrame.resize(Check(
            ZSTD_compress(plainFrame.data(), plainFrame.size(), target.data(), target.size(), 3)));
        std::ofstream(dir + "/base", std::ios::binary) << base;
        std::ofstream(dir + "/patch", std::ios::binary) << patch;
    }
    ~Files() { fs::remove_all(dir); }
};

void BM_ApplyPatch(benchmark::State& state) {
    static Files files;
    net::detail::FolderHandle root(files.dir);
    net::detail::PatchApplier applier;
    const net::detail::PatchApplier::Paths paths{"base",       "patch", "out", files.target.size(),
                                                 files.sha256, "bundle"};
    std::vector<char> plain(files.target.size());
    std::memset(plain.data(), 1, plain.size());

    std::atomic<bool> sampling{false}, quit{false};
    std::atomic<std::uint64_t> peak{0};
    std::thread sampler([&] {
        while (!quit) {
            if (sampling)
                peak = std::max<std::uint64_t>(peak, AnonResident());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // The apply's two costs apart: the decode with its prefix into faulted memory, and the hash.
    std::string base;
    {
        std::ifstream in(files.dir + "/base", std::ios::binary);
        base.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string patch;
    {
        std::ifstream in(files.dir + "/patch", std::ios::binary);
        patch.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<char> decoded(files.target.size());
    std::memset(decoded.data(), 1, decoded.size());
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    double decodeSeconds = 0, hashSeconds = 0, stagedSeconds = 0;
    double applySeconds = 0, plainSeconds = 0;
    std::uint64_t gained = 0;
    for (auto _ : state) {
        std::uint64_t before = AnonResident();
        peak = before;
        sampling = true;
        auto t0 = Clock::now();
        applier.Apply(root, paths);
        auto t1 = Clock::now();
        sampling = false;
        peak = std::max<std::uint64_t>(peak, AnonResident());
        gained = std::max<std::uint64_t>(gained, peak - before);
        std::size_t n = Check(ZSTD_decompress(plain.data(), plain.size(), files.plainFrame.data(),
                                              files.plainFrame.size()));
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(n);
        Check(ZSTD_DCtx_refPrefix(dctx.get(), base.data(), base.size()));
        Check(ZSTD_decompressDCtx(dctx.get(), decoded.data(), decoded.size(), patch.data(),
                                  patch.size()));
        auto t3 = Clock::now();
        benchmark::DoNotOptimize(
            net::Sha256::OfBytes(std::string_view(decoded.data(), decoded.size())));
        auto t4 = Clock::now();
        PlainIntoFile(files.dir + "/plain", files.plainFrame, files.target.size());
        auto t5 = Clock::now();
        stagedSeconds += std::chrono::duration<double>(t5 - t4).count();
        decodeSeconds += std::chrono::duration<double>(t3 - t2).count();
        hashSeconds += std::chrono::duration<double>(t4 - t3).count();
        applySeconds += std::chrono::duration<double>(t1 - t0).count();
        plainSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    quit = true;
    sampler.join();
    if (std::memcmp(plain.data(), files.target.data(), plain.size()) != 0)
        state.SkipWithError("plain decode differs from the target");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.target.size()));
    state.counters["per_plain"] = plainSeconds / applySeconds;
    state.counters["plain_GBps"] =
        static_cast<double>(state.iterations() * files.target.size()) / plainSeconds / 1e9;
    state.counters["per_plain_staged"] = stagedSeconds / applySeconds;
    state.counters["decode_per_plain"] = plainSeconds / decodeSeconds;
    state.counters["sha_GBps"] =
        static_cast<double>(state.iterations() * files.target.size()) / hashSeconds / 1e9;
    // What the apply's one allocation holds, for a context used the same way.
    state.counters["dctx_KiB"] = static_cast<double>(ZSTD_sizeof_DCtx(dctx.get())) / 1024;
    state.counters["anon_peak_MiB"] = static_cast<double>(gained) / (1 << 20);
    state.counters["patch_MiB"] = static_cast<double>(files.patchBytes) / (1 << 20);
}
BENCHMARK(BM_ApplyPatch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
