// Reads of outside input that stay bounded: limits per kind of file (checked before anything
// is inflated, enforced while inflating), bundles inside a package read in place, and the
// blocking poll that waits instead of spinning.
#include <gtest/gtest.h>

#include <fstream>
#include <span>
#include <thread>

#include "StorageTestSupport.h"
#include "core/File.h"
#include "core/ReadLimits.h"
#include "engine/LogCapture.h"
#include "engine/WebRequest.h"
#include "pipeline/BundleWriter.h"
#include "pipeline/ZipWriter.h"
#include "storage/BundleArchive.h"
#include "storage/ZipArchive.h"
#include "testing/HeldWorkers.h"

namespace {

using namespace storage_test;

// Bytes this process has read through read(2) and pread(2) so far.
std::uint64_t BytesReadByProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

void PatchLe32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = std::uint8_t(value >> (8 * i));
}

// Every central-directory and local header's uncompressed size becomes `size`.
void ClaimSize(std::vector<std::uint8_t>& bytes, std::uint32_t size) {
    for (std::size_t i = 0; i + 30 <= bytes.size(); ++i) {
        if (bytes[i] != 'P' || bytes[i + 1] != 'K')
            continue;
        if (bytes[i + 2] == 3 && bytes[i + 3] == 4)
            PatchLe32(bytes, i + 22, size);
        if (bytes[i + 2] == 1 && bytes[i + 3] == 2)
            PatchLe32(bytes, i + 24, size);
    }
}

class ReadLimitTest : public StorageTest {};

// A mapping that inflates to far more than its limit: refused on its declared size, with a
// warning that names the limit, and an error that says why.
TEST_F(ReadLimitTest, ABombIsRefusedOnItsDeclaredSizeWithAWarningNamingTheLimit) {
    TempDir dir;
    pipeline::ZipWriter apk(dir / "bomb.apk");
    apk.AddBytes("assets/HybridCLRPrefabMapping.txt", std::string(80u << 20, 'a'),
                 pipeline::ZipWriter::Method::Deflate);
    apk.Commit();
    ASSERT_LT(std::filesystem::file_size(dir / "bomb.apk"), 1u << 20);
    engine::LogCapture log;
    auto before = BytesReadByProcess();
    auto request = engine::WebRequest::Get(
        "jar:file://" + (dir / "bomb.apk") + "!/assets/HybridCLRPrefabMapping.txt",
        core::ReadLimits::kMapping);
    request.SendWebRequest();
    while (!request.isDone()) {
    }
    EXPECT_NE(request.error().find("more than the mapping limit of 64 MiB"), std::string::npos)
        << request.error();
    EXPECT_TRUE(request.data().empty());
    EXPECT_TRUE(AnyContains(log.texts(engine::LogChannel::Warning),
                            {"mapping limit of 64 MiB", "HybridCLRPrefabMapping.txt"}));
    EXPECT_LT(BytesReadByProcess() - before, 256u << 10) << "the compressed data was read";

    // The same bytes under a limit they fit read whole.
    auto fits = engine::WebRequest::Get(
        "jar:file://" + (dir / "bomb.apk") + "!/assets/HybridCLRPrefabMapping.txt",
        core::ReadLimits::kOther);
    fits.SendWebRequest();
    while (!fits.isDone()) {
    }
    EXPECT_EQ(fits.error(), "");
    EXPECT_EQ(fits.data().size(), 80u << 20);
}

// A declared size may lie: the inflater stops at it and the entry is refused, having never
// held more than the declared bytes.
TEST_F(ReadLimitTest, AnEntryThatInflatesPastItsDeclaredSizeIsRefused) {
    TempDir dir;
    pipeline::ZipWriter zip(dir / "lie.zip");
    zip.AddBytes("list.txt", std::string(8u << 20, 'x'), pipeline::ZipWriter::Method::Deflate);
    zip.Commit();
    auto bytes = core::File::ReadAllBytes(dir / "lie.zip");
    ClaimSize(bytes, 64u << 10);
    auto archive = storage::ZipArchive::OpenBytes(bytes, "lie.zip");
    ASSERT_EQ(archive->Stat(0).size, 64u << 10);
    try {
        archive->Read(0, core::ReadLimits::kFileList);
        FAIL() << "an entry longer than declared was read";
    } catch (const storage::ZipError& e) {
        EXPECT_NE(e.message().find("longer than its declared size"), std::string::npos)
            << e.message();
    }
}

// The read in pieces (a module image inflated into its memory file) gives what Read gives,
// stored or deflated; under a lying size it hands on no byte past the declared size, and past
// a limit none at all.
TEST_F(ReadLimitTest, AnEntryReadInPiecesStopsWhereReadStops) {
    TempDir dir;
    std::string content(3u << 20, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = char(i % 7 == 0 ? i * 131 % 251 : 'x');
    pipeline::ZipWriter zip(dir / "pieces.zip");
    zip.AddBytes("stored.bin", content, pipeline::ZipWriter::Method::Store);
    zip.AddBytes("deflated.bin", content, pipeline::ZipWriter::Method::Deflate);
    zip.Commit();
    auto bytes = core::File::ReadAllBytes(dir / "pieces.zip");
    auto archive = storage::ZipArchive::OpenBytes(bytes, "pieces.zip");
    std::string read;
    std::uint64_t declared = 0;
    auto gather = [&](std::span<const std::uint8_t> piece, std::uint64_t size) {
        read.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        declared = size;
    };
    for (std::uint64_t entry : {0u, 1u}) {
        read.clear();
        archive->ReadPieces(entry, core::ReadLimits::kModuleImage, gather);
        EXPECT_TRUE(read == content) << "entry " << entry << ": " << read.size() << " bytes";
        EXPECT_EQ(declared, content.size());
    }
    read.clear();
    const core::ReadLimit limit{"test limit", 1u << 20};
    EXPECT_THROW(archive->ReadPieces(1, limit, gather), core::ReadLimitError);
    EXPECT_TRUE(read.empty());

    pipeline::ZipWriter lie(dir / "lie.zip");
    lie.AddBytes("image.bin", std::string(8u << 20, 'x'), pipeline::ZipWriter::Method::Deflate);
    lie.Commit();
    auto lying = core::File::ReadAllBytes(dir / "lie.zip");
    ClaimSize(lying, 1u << 20);
    read.clear();
    try {
        storage::ZipArchive::OpenBytes(lying, "lie.zip")
            ->ReadPieces(0, core::ReadLimits::kModuleImage, gather);
        FAIL() << "an entry longer than declared was read";
    } catch (const storage::ZipError& e) {
        EXPECT_NE(e.message().find("longer than its declared size"), std::string::npos)
            << e.message();
    }
    EXPECT_EQ(read.size(), 1u << 20) << "bytes handed on past the declared size";
}

TEST_F(ReadLimitTest, ALocalFilePastItsLimitIsNotReadAndTheWarningNamesTheLimit) {
    TempDir dir;
    core::File::WriteAllBytes(dir / "filelist.txt", std::string((1u << 20) + 1, 'n'));
    core::File::WriteAllBytes(dir / "small.txt", "a\nb\n");
    engine::LogCapture log;
    try {
        core::File::ReadAllLines(dir / "filelist.txt", core::ReadLimits::kFileList);
        FAIL() << "read past the limit";
    } catch (const core::ReadLimitError& e) {
        EXPECT_NE(e.message().find("more than the file list limit of 1 MiB"), std::string::npos)
            << e.message();
    }
    EXPECT_TRUE(AnyContains(log.texts(engine::LogChannel::Warning),
                            {"file list limit of 1 MiB", dir / "filelist.txt"}));
    EXPECT_EQ(core::File::ReadAllLines(dir / "small.txt", core::ReadLimits::kFileList).size(), 2u);
}

// A read in pieces (a module image read straight into its memory file) meets the same limit
// before any piece is handed on, and gives the file's bytes whole, in order.
TEST_F(ReadLimitTest, AFileReadInPiecesMeetsItsLimitBeforeAnyPieceAndReadsWhole) {
    TempDir dir;
    std::string content((3u << 20) + 5, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 131 % 251);
    core::File::WriteAllBytes(dir / "image.dll", content);
    std::string read;
    std::uint64_t stated = 0;
    auto gather = [&](std::span<const std::uint8_t> piece, std::uint64_t size) {
        read.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        stated = size;
    };
    core::File::ReadAllPieces(dir / "image.dll", core::ReadLimits::kModuleImage, gather);
    EXPECT_EQ(stated, content.size());
    EXPECT_TRUE(read == content) << "pieces of " << read.size() << " bytes";

    read.clear();
    const core::ReadLimit limit{"test limit", 1u << 20};
    engine::LogCapture log;
    EXPECT_THROW(core::File::ReadAllPieces(dir / "image.dll", limit, gather), core::ReadLimitError);
    EXPECT_TRUE(read.empty()) << read.size() << " bytes handed on past the limit";
    EXPECT_TRUE(AnyContains(log.texts(engine::LogChannel::Warning), {"test limit"}));
    EXPECT_THROW(core::File::ReadAllPieces(dir.str(), limit, gather), core::IoError);
}

// Every boot file's limit leaves room for what a real package holds: a mapping of 100,000
// entries of a long-ish path each.
TEST(ReadLimits, AMappingOf100000EntriesFitsWithRoomToSpare) {
    std::string line =
        "ui_root_main/some/deeper/folder/panel_00000|resprefab_ui_main|Prefabs/"
        "Panel_00000.prefab\n";
    EXPECT_LT(100000 * line.size() * 4, core::ReadLimits::kMapping.bytes);
}

// Opening a bundle stored inside a package, and reading one small asset, reads the
// directories and that asset, not the bundle or the package whole.
TEST_F(ReadLimitTest, ABundleInsideAPackageIsReadInPlace) {
    TempDir dir;
    {
        pipeline::BundleWriter bundle(dir / "big", "big", false);
        bundle.AddBytes("small.txt", "small");
        bundle.AddBytes("large.bin", std::string(16u << 20, 'L'));
        bundle.Commit();
    }
    pipeline::ZipWriter apk(dir / "app.apk");
    apk.AddBytes("assets/padding.bin", std::string(16u << 20, 'P'),
                 pipeline::ZipWriter::Method::Store);
    apk.AddFile("assets/AssetbundlesCache/big", dir / "big", pipeline::ZipWriter::Method::Store);
    apk.Commit();
    auto before = BytesReadByProcess();
    auto archive = storage::BundleArchive::Open("jar:file://" + (dir / "app.apk") +
                                                "!/assets/AssetbundlesCache/big");
    EXPECT_EQ(archive->ReadAsset(0), (std::vector<std::uint8_t>{'s', 'm', 'a', 'l', 'l'}));
    EXPECT_LT(BytesReadByProcess() - before, 1u << 20);
}

// The blocking read's poll: a second look within the same frame waits for the read rather
// than returning at once (and spinning a core in the caller's loop).
TEST_F(ReadLimitTest, ASecondDoneCheckInTheSameFrameWaitsForTheRead) {
    auto request = engine::WebRequest::Get(DeviceFolder() + "/assets/HybridCLRPrefabMapping.txt");
    testing_support::HeldWorkers held;
    request.SendWebRequest();
    EXPECT_FALSE(request.isDone());
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        held.Release();
    });
    EXPECT_TRUE(request.isDone()) << "the second check returned before the read ended";
    release.join();
    EXPECT_EQ(request.error(), "");
    EXPECT_FALSE(request.text().empty());
}

}  // namespace
