// Bundles that patch well: written again with one asset replaced, a bundle differs only in
// that asset's bytes and its checksum (local header and directory), whichever tool wrote it
// and however its entries are kept; written again unchanged, from sources touched later, it
// is the same bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "PackTool.h"
#include "pipeline/BundleWriter.h"

namespace {

namespace fs = std::filesystem;
using packtest::Pack;
using packtest::Read;
using packtest::TempDir;
using packtest::Write;

std::string Noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

std::size_t DifferingBytes(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return std::max(a.size(), b.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        count += a[i] != b[i];
    return count;
}

TEST(BundleBytes, AChangedAssetChangesItsOwnBytesAndChecksumOnly) {
    constexpr std::size_t kAsset = 20000;
    struct Writer {
        const char* name;
        std::function<void(const std::string& out, const fs::path& from)> write;
    };
    const Writer writers[] = {
        {"aot-pack bundle",
         [](const std::string& out, const fs::path& from) {
             auto result = Pack({"bundle", out, "--name", "g", "--from", from.string(), "-q"});
             ASSERT_EQ(result.exit, 0) << result.err;
         }},
        {"aot-pack bundle --compress",
         [](const std::string& out, const fs::path& from) {
             auto result =
                 Pack({"bundle", out, "--name", "g", "--from", from.string(), "-q", "--compress"});
             ASSERT_EQ(result.exit, 0) << result.err;
         }},
        {"BundleWriter stored",
         [](const std::string& out, const fs::path& from) {
             pipeline::BundleWriter bundle(out, "g", false);
             for (const char* asset : {"Data/a.bytes", "Data/b.bytes", "Data/c.bytes"})
                 bundle.AddFile(asset, (from / asset).string());
             bundle.Commit();
         }},
        {"BundleWriter deflated",
         [](const std::string& out, const fs::path& from) {
             pipeline::BundleWriter bundle(out, "g", true);
             bundle.AddBytes("Data/a.bytes", Read((from / "Data/a.bytes").string()));
             for (const char* asset : {"Data/b.bytes", "Data/c.bytes"})
                 bundle.AddFile(asset, (from / asset).string());
             bundle.Commit();
         }},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.name);
        TempDir dir;
        const fs::path from = dir.path() / "assets";
        Write((from / "Data/a.bytes").string(), Noise(kAsset, 1));
        Write((from / "Data/b.bytes").string(), Noise(kAsset, 2));
        Write((from / "Data/c.bytes").string(), Noise(kAsset, 3));
        const auto stamp = [&](int secondsLater) {
            for (const char* asset : {"Data/a.bytes", "Data/b.bytes", "Data/c.bytes"})
                fs::last_write_time(from / asset, fs::file_time_type::clock::now() +
                                                      std::chrono::seconds(secondsLater));
        };
        stamp(-86400);
        writer.write(dir / "first", from);
        stamp(3600);  // later sources, and a later clock for a time taken from it
        writer.write(dir / "again", from);
        EXPECT_EQ(DifferingBytes(Read(dir / "again"), Read(dir / "first")), 0u);

        Write((from / "Data/b.bytes").string(), Noise(kAsset, 4));
        writer.write(dir / "changed", from);
        // The asset's own bytes (all but about 1 in 256 of them differ) and its CRC twice.
        const std::size_t differing = DifferingBytes(Read(dir / "first"), Read(dir / "changed"));
        EXPECT_GT(differing, kAsset * 9 / 10);
        EXPECT_LE(differing, kAsset + 8 + 64);
    }
}

}  // namespace
