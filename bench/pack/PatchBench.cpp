// Patches between releases. BundlePatch: a 100 MiB bundle written by `aot-pack bundle`
// (400 assets of 256 KiB), 1 % or 10 % of its assets replaced (spread through it), patched
// from the old bundle with pipeline::PatchMaker; counters: the bundle's and the patch's
// sizes and the patch's share of the bundle (aims <= 3 % and <= 15 % for incompressible
// assets), and for compressible assets the same with stored and with deflated entries, for
// whole assets replaced and for 64 bytes edited in each. ReleaseAgainstZstd: `aot-pack
// release` with its patches for a 1 GiB release (10 such bundles) from two earlier ones,
// against `zstd --patch-from --long` making the same 20 patches one after another, in
// alternating order, three rounds; counters: each side's median seconds, the median ratio
// (aim <= 3), and both sides' patch bytes. Every file is made in the temporary folder and
// removed at the end.
//
//   build/release/bin/bench_patch
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "pipeline/PatchMaker.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kAssets = 400;
constexpr std::size_t kAssetBytes = 256u << 10;

enum class Content { Incompressible, Compressible };
enum class Change { WholeAssets, SmallEdits };

std::uint64_t Next(std::uint64_t& x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

// Incompressible: uniform bytes. Compressible: 16 symbols, 4 bits of entropy a byte, about
// what textures and meshes compress to with deflate.
std::string AssetBytes(std::uint64_t seed, Content content) {
    std::string bytes(kAssetBytes, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    if (content == Content::Incompressible) {
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const std::uint64_t v = Next(x);
            std::memcpy(bytes.data() + i, &v, 8);
        }
    } else {
        for (std::size_t i = 0; i < bytes.size(); i += 16) {
            std::uint64_t v = Next(x);
            for (std::size_t j = 0; j < 16 && i + j < bytes.size(); ++j, v >>= 4)
                bytes[i + j] = "abcdefghijklmnop"[v & 15];
        }
    }
    return bytes;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "bench_patch: failed: %s\n", command.c_str());
        std::exit(1);
    }
}

fs::path Scratch(const char* what) {
    fs::path dir = fs::temp_directory_path() /
                   ("aot-patch-bench-" + std::string(what) + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Which assets a release changes: `count`, evenly spread, shifted by `offset`.
std::set<std::size_t> Spread(std::size_t count, std::size_t offset) {
    std::set<std::size_t> chosen;
    for (std::size_t i = 0; i < count; ++i)
        chosen.insert((i * kAssets / count + offset) % kAssets);
    return chosen;
}

// Writes the assets of one version (the assets in `changed` differ from version 0) and packs
// them with aot-pack bundle.
void MakeBundle(const fs::path& bundle, const fs::path& assets, std::uint64_t bundleSeed,
                const std::vector<std::set<std::size_t>>& changes, Content content, Change change,
                bool compress) {
    fs::remove_all(assets);
    for (std::size_t a = 0; a < kAssets; ++a) {
        std::string bytes = AssetBytes(bundleSeed * 1000003 + a, content);
        for (std::size_t v = 0; v < changes.size(); ++v) {
            if (!changes[v].count(a))
                continue;
            if (change == Change::WholeAssets) {
                bytes = AssetBytes(bundleSeed * 1000003 + a + (v + 1) * 7777777, content);
            } else {
                std::string edit = AssetBytes(a + (v + 1) * 99, content).substr(0, 64);
                bytes.replace(kAssetBytes / 2 + v * 64, 64, edit);
            }
        }
        char name[32];
        std::snprintf(name, sizeof name, "Data/item_%04zu.bytes", a);
        WriteFile(assets / name, bytes);
    }
    Run(std::string(AOT_PACK) + " bundle " + bundle.string() + " --name group_" +
        std::to_string(bundleSeed) + " --from " + assets.string() + " -q" +
        (compress ? " --compress" : "") + " > /dev/null");
}

void BundlePatch(benchmark::State& state) {
    const std::size_t permille = static_cast<std::size_t>(state.range(0));
    const bool compress = state.range(1) != 0;
    const auto content = state.range(2) ? Content::Compressible : Content::Incompressible;
    const auto change = state.range(3) ? Change::SmallEdits : Change::WholeAssets;
    const fs::path dir = Scratch("bundle");
    const auto changed = Spread(kAssets * permille / 1000, 3);
    MakeBundle(dir / "old", dir / "assets", 1, {}, content, change, compress);
    MakeBundle(dir / "new", dir / "assets", 1, {changed}, content, change, compress);
    const std::uint64_t oldSize = fs::file_size(dir / "old");
    const std::uint64_t newSize = fs::file_size(dir / "new");
    std::uint64_t patchSize = 0;
    for (auto _ : state) {
        pipeline::PatchMaker maker;
        auto patch = maker.Make((dir / "old").string(), (dir / "new").string(), newSize);
        patchSize = patch ? patch->size() : newSize;
        benchmark::DoNotOptimize(patch);
    }
    state.counters["bundle_MB"] = static_cast<double>(newSize) / 1e6;
    state.counters["old_bundle_MB"] = static_cast<double>(oldSize) / 1e6;
    state.counters["assets_changed"] = static_cast<double>(changed.size());
    state.counters["patch_KB"] = static_cast<double>(patchSize) / 1e3;
    state.counters["patch_pct_of_bundle"] = 100.0 * static_cast<double>(patchSize) / newSize;
    state.counters["MBps"] = benchmark::Counter(
        static_cast<double>(newSize), benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
    fs::remove_all(dir);
}

// permille of assets changed, deflated entries, compressible content, small edits.
BENCHMARK(BundlePatch)
    ->ArgNames({"permille", "deflate", "compressible", "edits"})
    ->Args({10, 0, 0, 0})
    ->Args({100, 0, 0, 0})
    ->Args({10, 0, 1, 0})
    ->Args({10, 1, 1, 0})
    ->Args({10, 0, 1, 1})
    ->Args({10, 1, 1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::uint64_t FolderBytes(const fs::path& dir) {
    std::uint64_t total = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        total += fs::file_size(entry.path());
    return total;
}

void ReleaseAgainstZstd(benchmark::State& state) {
    constexpr int kBundles = 10;
    const fs::path dir = Scratch("release");
    const std::string pack = AOT_PACK;
    Run(pack + " keygen " + (dir / "k.key").string() + " " + (dir / "k.pub").string() +
        " > /dev/null");
    // Release 2 changes 1 % of each bundle's assets, release 3 another 1 %.
    const std::vector<std::set<std::size_t>> changes = {Spread(4, 11), Spread(4, 53)};
    for (int r = 1; r <= 3; ++r) {
        for (int b = 0; b < kBundles; ++b)
            MakeBundle(dir / ("r" + std::to_string(r)) / "AssetbundlesCache" /
                           ("group_" + std::to_string(b)),
                       dir / "assets", b + 1, {changes.begin(), changes.begin() + (r - 1)},
                       Content::Incompressible, Change::WholeAssets, false);
    }
    const fs::path out = dir / "out";
    auto release = [&](int r, const std::string& extra) {
        Run(pack + " release --from " + (dir / ("r" + std::to_string(r))).string() + " --version " +
            std::to_string(r) + " --key " + (dir / "k.key").string() + " --out " + out.string() +
            extra + " > /dev/null");
    };
    release(1, " --patches-from 0");
    release(2, " --patches-from 0");
    std::set<fs::path> before;
    for (const auto& entry : fs::directory_iterator(out / "files"))
        before.insert(entry.path());
    const std::string catalog2 = [&] {
        std::ifstream in(out / "catalog.json", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    std::uint64_t releaseBytes = 0;
    for (const auto& entry : fs::directory_iterator(dir / "r3" / "AssetbundlesCache"))
        releaseBytes += fs::file_size(entry.path());

    std::vector<double> packSeconds, zstdSeconds, ratios;
    std::uint64_t packPatchBytes = 0, zstdPatchBytes = 0;
    fs::create_directories(dir / "zstd");
    auto runPack = [&] {
        // Back to release 2, so each round publishes release 3 afresh.
        for (const auto& entry : fs::directory_iterator(out / "files"))
            if (!before.count(entry.path()))
                fs::remove(entry.path());
        fs::remove(out / "catalogs" / "3.json");
        WriteFile(out / "catalog.json", catalog2);
        const double s = Seconds([&] { release(3, ""); });
        packPatchBytes = 0;
        for (const auto& entry : fs::directory_iterator(out / "files"))
            // What is new but smaller than a bundle is a patch.
            if (!before.count(entry.path()) && fs::file_size(entry.path()) < (50u << 20))
                packPatchBytes += fs::file_size(entry.path());
        return s;
    };
    auto runZstd = [&] {
        fs::remove_all(dir / "zstd");
        fs::create_directories(dir / "zstd");
        const double s = Seconds([&] {
            for (int b = 0; b < kBundles; ++b) {
                const std::string name = "AssetbundlesCache/group_" + std::to_string(b);
                const fs::path target = dir / "r3" / name;
                for (int base : {2, 1}) {
                    const fs::path from = dir / ("r" + std::to_string(base)) / name;
                    const int window =
                        pipeline::PatchMaker::WindowLog(fs::file_size(from), fs::file_size(target));
                    Run(std::string(AOT_ZSTD) + " -q -f --patch-from=" + from.string() +
                        " --long=" + std::to_string(window) + " " + target.string() + " -o " +
                        (dir / "zstd" / (std::to_string(b) + "-" + std::to_string(base))).string());
                }
            }
        });
        zstdPatchBytes = FolderBytes(dir / "zstd");
        return s;
    };
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            double p, z;
            if (round % 2 == 0) {
                p = runPack();
                z = runZstd();
            } else {
                z = runZstd();
                p = runPack();
            }
            packSeconds.push_back(p);
            zstdSeconds.push_back(z);
            ratios.push_back(p / z);
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["release_MB"] = static_cast<double>(releaseBytes) / 1e6;
    state.counters["aot_pack_s"] = median(packSeconds);
    state.counters["zstd_cli_s"] = median(zstdSeconds);
    state.counters["ratio_aot_over_zstd"] = median(ratios);
    state.counters["aot_patches_KB"] = static_cast<double>(packPatchBytes) / 1e3;
    state.counters["zstd_patches_KB"] = static_cast<double>(zstdPatchBytes) / 1e3;
    fs::remove_all(dir);
}

BENCHMARK(ReleaseAgainstZstd)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
