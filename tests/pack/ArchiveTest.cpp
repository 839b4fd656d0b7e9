// aot-pack bundle, texture and apk: what they refuse, and archives that are the same every
// time, aligned for in-place reads, and never left half-written.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "PackTool.h"
#include "engine/Texture2D.h"
#include "storage/BundleArchive.h"
#include "storage/ZipArchive.h"
#include "testing/Emulator.h"

namespace {

namespace fs = std::filesystem;
using packtest::Pack;
using packtest::Read;
using packtest::TempDir;
using packtest::Write;

// One entry as the archive's bytes lay it out, read without any zip library.
struct RawEntry {
    std::string name;
    // 0 is stored and 8 is deflated, as the zip format numbers them.
    std::uint16_t method = 0;
    // MS-DOS time: hours from bit 11, minutes from bit 5, and seconds halved in the low five bits.
    std::uint16_t time = 0;
    // MS-DOS date: years since 1980 from bit 9, month from bit 5, day in the low five bits.
    std::uint16_t date = 0;
    // Where the local header starts, taken from the central directory.
    std::uint64_t headerOffset = 0;
    // Length of the extra field in the local header, where alignment padding goes. The central
    // directory has an extra length of its own, which may differ.
    std::uint16_t localExtra = 0;
    // First byte of the entry's data, the position that has to be aligned for in-place reads.
    std::uint64_t dataOffset = 0;
};

// Reads a little-endian number of up to 4 bytes by starting at its highest byte: 50 4b 05 06 gives
// 0x06054b50. The unsigned cast keeps bytes from 0x80 up from being sign-extended, and at() throws
// instead of reading past the end.
std::uint32_t Get(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// Walks the archive from its back: the end record gives the central directory, and each central
// entry leads to its local header. The layout is read independently of the project's own zip
// reader, so a mistake shared by writer and reader can't hide.
std::vector<RawEntry> RawEntries(const std::string& zip) {
    // The end record is 22 bytes when the archive has no comment, so it starts exactly there.
    const std::size_t end = zip.size() - 22;
    EXPECT_EQ(Get(zip, end, 4), 0x06054b50u) << "end record";
    // Offset 16 of the end record is where the central directory begins; offset 10, used next, is
    // its number of entries.
    std::size_t at = Get(zip, end + 16, 4);
    std::vector<RawEntry> entries(Get(zip, end + 10, 2));
    for (auto& entry : entries) {
        EXPECT_EQ(Get(zip, at, 4), 0x02014b50u);
        entry.method = static_cast<std::uint16_t>(Get(zip, at + 10, 2));
        entry.time = static_cast<std::uint16_t>(Get(zip, at + 12, 2));
        entry.date = static_cast<std::uint16_t>(Get(zip, at + 14, 2));
        const std::size_t nameSize = Get(zip, at + 28, 2);
        entry.headerOffset = Get(zip, at + 42, 4);
        entry.name = zip.substr(at + 46, nameSize);
        // A central entry is 46 fixed bytes followed by its name, extra field and comment. Leaving
        // one of the three lengths out would put the next signature check at the wrong place.
        at += 46 + nameSize + Get(zip, at + 30, 2) + Get(zip, at + 32, 2);
        EXPECT_EQ(Get(zip, entry.headerOffset, 4), 0x04034b50u) << entry.name;
        entry.localExtra = static_cast<std::uint16_t>(Get(zip, entry.headerOffset + 28, 2));
        // The local header is 30 fixed bytes, then name and extra field. With a 26-byte name and
        // no extra field, data starts 56 bytes after the header.
        entry.dataOffset =
            entry.headerOffset + 30 + Get(zip, entry.headerOffset + 26, 2) + entry.localExtra;
    }
    return entries;
}

// A PNG of `width` x `height` in colour type 6 (RGBA) or 2 (RGB), 8 bits a channel.
std::string Png(std::uint32_t width, std::uint32_t height, int colourType,
                const std::string& pixels) {
    // Lays out one PNG chunk: big-endian length, type, data, CRC. The length counts the data
    // alone, while the CRC covers type and data together.
    auto chunk = [](const std::string& type, const std::string& data) {
        std::string out;
        for (int i = 3; i >= 0; --i)
            out += static_cast<char>((data.size() >> (8 * i)) & 0xff);
        std::string body = type + data;
        out += body;
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
        for (int i = 3; i >= 0; --i)
            out += static_cast<char>((crc >> (8 * i)) & 0xff);
        return out;
    };
    auto be32 = [](std::uint32_t v) {
        std::string out;
        for (int i = 3; i >= 0; --i)
            out += static_cast<char>((v >> (8 * i)) & 0xff);
        return out;
    };
    const std::size_t channels = colourType == 6 ? 4 : 3;
    std::string raw;
    // Each row starts with a filter byte, 0 for none. A 3 x 2 RGBA image thus becomes 2 rows of 1
    // + 12 bytes, 26 in all.
    for (std::uint32_t y = 0; y < height; ++y)
        raw += '\0' + pixels.substr(y * width * channels, width * channels);
    std::string packed(compressBound(raw.size()), '\0');
    // Goes in as the room available and comes back as the size used, so packed has to be cut to it
    // before it becomes a chunk.
    uLongf packedSize = packed.size();
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
             reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    packed.resize(packedSize);
    // IHDR is 13 bytes: width, height, bit depth, colour type, and zeros for compression, filter
    // and interlace. The braces matter: std::string{8, c} is the two characters 8 and c, whereas
    // parentheses would make eight copies of c.
    std::string ihdr = be32(width) + be32(height) + std::string{8, static_cast<char>(colourType)} +
                       std::string(3, '\0');
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", packed) +
           chunk("IEND", "");
}

// Gives every test a fresh source folder with one valid file of each kind and an empty output
// folder. Tests add to or damage the source, run aot-pack, then look at its exit code, its
// messages and what is left in the output folder.
class Archives : public testing::Test {
  protected:
    // These five files are counted elsewhere: a bundle of them lists 5 assets and has 6 zip
    // entries. A file added here changes both numbers.
    void SetUp() override {
        Write(src / "Prefabs/Panel.prefab", R"({"name": "Panel"})");
        Write(src / "Scenes/Main.scene", R"({"objects": [{"name": "Root"}]})");
        Write(src / "UI.shader", R"(Shader "UI/Default" { Pass { } })");
        // A texture of one pixel, whose four channel bytes are the letters R, G, B and A.
        Write(src / "Icon.tex", engine::Texture2D::Encode(1, 1, "RGBA"));
        Write(src / "Data/notes.txt", "notes");
    }
    // The bundle name is fixed whatever the output file is called, so bundles written as a or b
    // still report resprefab_ui when opened. env reaches the tool as extra NAME=value settings.
    packtest::Result Bundle(const std::string& out, const std::string& from,
                            const std::vector<std::string>& env = {}) {
        return Pack({"bundle", out, "--name", "resprefab_ui", "--from", from}, env);
    }
    TempDir src;
    TempDir out;
};

TEST_F(Archives, BundleRefusesWhatTheEngineWouldNotReadNamingFileAndReason) {
    struct Case {
        std::string file;
        std::string bytes;
        std::string reason;
    };
    const Case cases[] = {
        {"Prefabs/Broken.prefab", "{ not json", "the prefab is not valid JSON"},
        {"Prefabs/Shape.prefab", R"({"name": 3})", "Shape.prefab"},
        {"Scenes/Broken.scene", R"({"objects": {}})", "Broken.scene"},
        {"Broken.shader", R"(Shader "X" { Pass {)", "does not compile"},
        {"Unnamed.shader", R"(Shader { })", "does not compile"},
        {"Broken.tex", "AOTTEX1\n\1\0\0\0\1\0\0\0RG", "Broken.tex"},
        {"Huge.scene", std::string(17u << 20, ' '), "more than the engine reads"},
    };
    for (const auto& c : cases) {
        // Each case gets its own copy of the valid files plus one bad one, so that file alone can
        // be the cause and cases don't pile up.
        TempDir from;
        fs::copy(src.path(), from.path(), fs::copy_options::recursive);
        Write(from / c.file, c.bytes);
        auto run = Bundle(out / "ui", from.path().string());
        EXPECT_EQ(run.exit, 1) << c.file;
        EXPECT_NE(run.err.find("aot-pack bundle: " + from / c.file + ": "), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        // Nothing may be in the output folder, neither a partial bundle nor a temporary file.
        EXPECT_EQ(out.Files(), std::vector<std::string>{}) << c.file;
    }
}

TEST_F(Archives, BundleMakesMissingFoldersAndTheEngineOpensWhatItWrote) {
    const std::string bundle = out / "a/b/AssetbundlesCache/resprefab_ui";
    auto run = Bundle(bundle, src.path().string());
    ASSERT_EQ(run.exit, 0) << run.err;
    auto archive = storage::BundleArchive::Open(bundle);
    EXPECT_EQ(archive->name(), "resprefab_ui");
    ASSERT_EQ(archive->manifest().assets.size(), 5u);
    // Assets are ordered by path and "Data" sorts before "Icon", "Prefabs", "Scenes" and "UI", so
    // index 0 is the notes file read next.
    EXPECT_EQ(archive->manifest().assets[0].path, "Data/notes.txt");
    auto notes = archive->ReadAsset(0);
    EXPECT_EQ(std::string(notes.begin(), notes.end()), "notes");
    // The missing parent folders were made, and no working file stayed beside the bundle.
    EXPECT_EQ(out.Files(), std::vector<std::string>{"a/b/AssetbundlesCache/resprefab_ui"});
}

TEST_F(Archives, TextureConvertsAPngToTheEngineFormat) {
    // Six pixels of four different bytes each, so swapped channels, rows or dimensions would show.
    // None of the bytes is zero, which would end the literal early when it becomes a std::string.
    const std::string rgba =
        "\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0"
        "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c";
    Write(out / "rgba.png", Png(3, 2, 6, rgba));
    auto run = Pack({"texture", out / "rgba.png", out / "tex/rgba.tex"});
    ASSERT_EQ(run.exit, 0) << run.err;
    auto image = engine::Texture2D::Decode(Read(out / "tex/rgba.tex"));
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(std::string(image.pixels.begin(), image.pixels.end()), rgba);

    // No alpha channel: opaque.
    Write(out / "rgb.png", Png(1, 2, 2, "\x11\x22\x33\x44\x55\x66"));
    ASSERT_EQ(Pack({"texture", out / "rgb.png", out / "rgb.tex"}).exit, 0);
    auto opaque = engine::Texture2D::Decode(Read(out / "rgb.tex"));
    // Every three-byte pixel gains 0xff as its fourth byte.
    EXPECT_EQ(std::string(opaque.pixels.begin(), opaque.pixels.end()),
              "\x11\x22\x33\xff\x44\x55\x66\xff");

    std::string damaged = Png(3, 2, 6, rgba);
    // Counting from the end: IEND takes 12 bytes and the CRC of IDAT 4, so 20 back is the first
    // byte of the checksum that closes the zlib data. The chunk structure stays intact, and it
    // takes a checksum to notice the damage.
    damaged[damaged.size() - 20] ^= 0x55;
    for (const std::string& bad : {std::string("not a png"), damaged}) {
        Write(out / "bad.png", bad);
        auto refused = Pack({"texture", out / "bad.png", out / "bad.tex"});
        EXPECT_EQ(refused.exit, 1);
        EXPECT_NE(refused.err.find(out / "bad.png" + ": not a readable PNG"), std::string::npos)
            << refused.err;
        EXPECT_FALSE(fs::exists(out / "bad.tex"));
    }
}

TEST_F(Archives, ApkRefusesAFileInTheBundleFolderThatIsNoBundle) {
    TempDir assets;
    // A good bundle sits next to the junk, so the refusal has to come from looking at each file
    // and not from an empty or wholly wrong folder.
    ASSERT_EQ(Bundle(assets / "AssetbundlesCache/resprefab_ui", src.path().string()).exit, 0);
    Write(assets / "AssetbundlesCache/resprefab_junk", "this is no zip");
    auto run = Pack({"apk", out / "app.apk", "--assets", assets.path().string()});
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("aot-pack apk: " + assets / "AssetbundlesCache/resprefab_junk" +
                           ": not a bundle: "),
              std::string::npos)
        << run.err;
    // The refusal leaves no apk, although one of the two files could have been packed.
    EXPECT_EQ(out.Files(), std::vector<std::string>{});
}

TEST_F(Archives, ApkWarnsWithoutASceneListButPacks) {
    TempDir assets;
    TempDir builtin;
    Write(assets / "HybridCLRPrefabMapping.txt", "a|b|c\n");
    Write(builtin / "Scenes/Boot.scene", R"({"objects": []})");
    auto run = Pack({"apk", out / "app.apk", "--assets", assets.path().string(), "--builtin",
                     builtin.path().string()});
    // A warning doesn't change the exit code, so scripts that test it still see success.
    EXPECT_EQ(run.exit, 0);
    EXPECT_NE(run.err.find("aot-pack apk: warning: builtin/scenes.txt is missing"),
              std::string::npos)
        << run.err;
    // The second run differs by this file alone, so the silence that follows ties the warning to
    // the missing list.
    Write(builtin / "scenes.txt", "Scenes/Boot.scene\n");
    run = Pack({"apk", out / "app.apk", "--assets", assets.path().string(), "--builtin",
                builtin.path().string()});
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(run.err, "");
}

// A stored bundle whose data would land 2 bytes short of a boundary needs more than a record's
// 6 bytes of room: it is padded to the boundary after.
TEST_F(Archives, ApkPutsEveryBundleOnA4KiBBoundaryAndListShowsHowEachIsKept) {
    TempDir assets;
    // A first build with 100 bytes of filler measures the bundle; the filler is then enlarged to
    // bring the following entry to the wanted offset.
    Write(src / "Data/fill.bytes", std::string(100, 'f'));
    ASSERT_EQ(Bundle(assets / "AssetbundlesCache/a", src.path().string()).exit, 0);
    const auto first = fs::file_size(assets / "AssetbundlesCache/a");
    // Next header at 4096 + size; its data 30 + 26 bytes later. Aim 2 short of 8192.
    const std::size_t grow = (2 * 4096 - 2 - 56 - 4096 - first + 4096 * 4) % 4096;
    Write(src / "Data/fill.bytes", std::string(100 + grow, 'f'));
    ASSERT_EQ(Bundle(assets / "AssetbundlesCache/a", src.path().string()).exit, 0);
    ASSERT_EQ(Bundle(assets / "AssetbundlesCache/b", src.path().string()).exit, 0);
    ASSERT_EQ(
        Bundle(assets / "AssetbundlesCache/resprefab_with_a_longer_name_x", src.path().string())
            .exit,
        0);
    Write(assets / "HybridCLRPrefabMapping.txt", std::string(3000, 'm'));
    Write(assets / "AOTMetadata/filelist.txt", "x.dll.bytes\n");
    const std::string apk = out / "app.apk";
    ASSERT_EQ(Pack({"apk", apk, "--assets", assets.path().string()}).exit, 0);

    const auto entries = RawEntries(Read(apk));
    ASSERT_EQ(entries.size(), 5u);
    bool paddedPastTheRecord = false;
    for (const auto& entry : entries) {
        const bool bundle = entry.name.starts_with("assets/AssetbundlesCache/");
        // Bundles are stored because they are opened inside the apk, where a compressed entry
        // couldn't be read in place. The other entries are deflated.
        EXPECT_EQ(entry.method, bundle ? 0 : 8) << entry.name;
        if (bundle) {
            EXPECT_EQ(entry.dataOffset % 4096, 0u) << entry.name;
        }
        // A gap of 2 can't hold the 6-byte record, so 2 + 4096 = 4098 bytes are used. Gaps that do
        // fit need less than 4096, so a larger value proves the special case was taken.
        paddedPastTheRecord |= entry.localExtra > 4096;
    }
    // The offset above depends on name lengths and bundle layout. If either changes, this fails
    // instead of letting the test pass without its hardest case.
    EXPECT_TRUE(paddedPastTheRecord) << "the 2-byte case was not reached";

    // The first line of the listing is skipped; the rest must match exactly, in path order. The
    // long-named bundle is expected to have the size of b because both were built from the same
    // files with the same --name.
    auto listed = Pack({"list", apk});
    EXPECT_EQ(listed.out.substr(listed.out.find('\n') + 1),
              "assets/AOTMetadata/filelist.txt\t12\tdeflated\n"
              "assets/AssetbundlesCache/a\t" +
                  std::to_string(fs::file_size(assets / "AssetbundlesCache/a")) +
                  "\tstored\n"
                  "assets/AssetbundlesCache/b\t" +
                  std::to_string(fs::file_size(assets / "AssetbundlesCache/b")) +
                  "\tstored\n"
                  "assets/AssetbundlesCache/resprefab_with_a_longer_name_x\t" +
                  std::to_string(fs::file_size(assets / "AssetbundlesCache/b")) +
                  "\tstored\n"
                  "assets/HybridCLRPrefabMapping.txt\t3000\tdeflated\n");
    // Every entry reads back whole (length and checksum), and each bundle opens in place.
    auto zip = storage::ZipArchive::OpenFile(apk);
    for (std::uint64_t i = 0; i < zip->EntryCount(); ++i)
        EXPECT_EQ(zip->Read(i, 1 << 20).size(), zip->Stat(i).size);
    // The path after "!/" names an entry inside the apk, so the bundle is opened without being
    // unpacked first.
    for (const char* name : {"a", "b"})
        EXPECT_EQ(
            storage::BundleArchive::Open("jar:file://" + apk + "!/assets/AssetbundlesCache/" + name)
                ->name(),
            "resprefab_ui");
}

// Past the size kept in memory, deflated data goes through a temporary file.
TEST_F(Archives, ApkDeflatesLargeAndEmptyFilesWhole) {
    TempDir assets;
    std::string large;
    // Builds at least 20 MiB of text. The number in each line doesn't repeat for 100003 lines, so
    // the data is varied yet the same on every run, and still compresses to under half.
    for (std::uint64_t i = 0; large.size() < (20u << 20); ++i)
        large += "line " + std::to_string(i * 7919 % 100003) + " of a large raw asset\n";
    Write(assets / "Movies/intro.txt", large);
    Write(assets / "empty.txt", "");
    const std::string apk = out / "app.apk";
    auto run = Pack({"apk", apk, "--assets", assets.path().string()});
    ASSERT_EQ(run.exit, 0) << run.err;
    auto zip = storage::ZipArchive::OpenFile(apk);
    auto entry = zip->Stat(*zip->Find("assets/Movies/intro.txt"));
    EXPECT_TRUE(entry.deflated);
    EXPECT_LT(entry.compressedSize, large.size() / 2);
    auto bytes = zip->Read(*zip->Find("assets/Movies/intro.txt"), 1u << 30);
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print both 20 MiB strings.
    EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == large);
    EXPECT_TRUE(zip->Read(*zip->Find("assets/empty.txt"), 1).empty());
}

TEST_F(Archives, RepacksAreByteIdenticalAndTakeTheirTimeFromSourceDateEpoch) {
    TempDir assets;
    const std::string bundle = assets / "AssetbundlesCache/resprefab_ui";
    ASSERT_EQ(Bundle(bundle, src.path().string()).exit, 0);
    Write(assets / "HybridCLRPrefabMapping.txt", "a|b|c\n");
    ASSERT_EQ(Pack({"apk", out / "1.apk", "--assets", assets.path().string()}).exit, 0);
    // Kept in memory because the next build writes to the same path.
    const std::string firstBundle = Read(bundle);

    // Touch every source file: their times must not reach the archives.
    for (const auto& entry : fs::recursive_directory_iterator(src.path()))
        fs::last_write_time(entry.path(),
                            fs::file_time_type::clock::now() - std::chrono::hours(50));
    ASSERT_EQ(Bundle(bundle, src.path().string()).exit, 0);
    EXPECT_EQ(Read(bundle), firstBundle);
    ASSERT_EQ(Pack({"apk", out / "2.apk", "--assets", assets.path().string()}).exit, 0);
    EXPECT_EQ(Read(out / "2.apk"), Read(out / "1.apk"));

    // 2023-11-14 22:13:20 UTC.
    ASSERT_EQ(Bundle(out / "dated", src.path().string(), {"SOURCE_DATE_EPOCH=1700000000"}).exit, 0);
    std::vector<std::string> names;
    for (const auto& entry : RawEntries(Read(out / "dated"))) {
        names.push_back(entry.name);
        // For this date the value is 22016 + 352 + 14 = 22382.
        EXPECT_EQ(entry.date, ((2023 - 1980) << 9) | (11 << 5) | 14) << entry.name;
        // The format counts seconds in steps of two, so 20 is kept as 10. The hour is the UTC one,
        // so the machine's time zone must not shift it.
        EXPECT_EQ(entry.time, (22 << 11) | (13 << 5) | (20 / 2)) << entry.name;
    }
    // Sorted names make the archive independent of the order in which the file system lists the
    // folder.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.size(), 6u);
    // Year 0, month 1, day 1, the earliest date the format can hold, is used when the variable
    // isn't set.
    for (const auto& entry : RawEntries(firstBundle))
        EXPECT_EQ(entry.date, (1 << 5) | 1) << "unset: 1980-01-01";

    // A value that isn't a number stops the build instead of falling back to the default date,
    // which would hide the mistake.
    auto bad = Bundle(out / "bad", src.path().string(), {"SOURCE_DATE_EPOCH=yesterday"});
    EXPECT_EQ(bad.exit, 1);
    EXPECT_NE(bad.err.find("SOURCE_DATE_EPOCH"), std::string::npos);
    EXPECT_FALSE(fs::exists(out / "bad"));
}

TEST_F(Archives, AFailedWriteLeavesTheTargetAsItWasAndNoTemporary) {
    // The target is a folder: the last step, the rename, fails.
    fs::create_directories(out / "taken/inside");
    auto run = Bundle(out / "taken", src.path().string());
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("cannot write " + out / "taken"), std::string::npos) << run.err;
    // Files() lists files and not folders, so it is empty although taken/inside still exists.
    EXPECT_EQ(out.Files(), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_directory(out / "taken/inside"));
}

TEST_F(Archives, AnInterruptedPackLeavesNothingBehind) {
    // A large sparse asset keeps the write busy long enough to be interrupted.
    TempDir big;
    {
        std::FILE* file = std::fopen((big / "huge.bytes").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // Extends the file to 2 GiB without writing data, so making it is quick, while packing it
        // still has to read every byte.
        ASSERT_EQ(::ftruncate(::fileno(file), 2ll << 30), 0);
        std::fclose(file);
    }
    for (int signal : {SIGINT, SIGTERM}) {
        pid_t pid = packtest::Start({"bundle", out / "x/big", "--name", "big", "--unchecked",
                                     "--from", big.path().string()});
        // The limit is stretched by the time scale for child processes, so a slow emulated run
        // isn't taken for a hang.
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::seconds(20) * testing_support::ChildTimeScale();
        bool started = false;
        // Waits until something appears in the target folder, which shows that writing has begun.
        // A signal sent sooner would prove nothing about cleaning up. Being non-empty is what
        // counts, as the folder itself may remain from the first round.
        while (!started && std::chrono::steady_clock::now() < deadline) {
            // The folder may not exist yet when it is looked at; with an error code that is simply
            // "not started" and no exception.
            std::error_code error;
            started = fs::is_directory(out / "x", error) && !fs::is_empty(out / "x", error);
            if (!started)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::kill(pid, signal);
        // Collected before the assertion, so a failed start doesn't leave a child process behind.
        auto result = packtest::Wait(pid);
        ASSERT_TRUE(started);
        // The tool has to end by the signal itself, not by an ordinary exit after cleaning up, so
        // whoever started it can tell that it was interrupted.
        EXPECT_EQ(result.signal, signal) << "exit " << result.exit << ": " << result.err;
        EXPECT_EQ(out.Files(), std::vector<std::string>{});
    }
}

}  // namespace
