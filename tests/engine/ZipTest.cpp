// The file side of bundles: zip reading and writing, manifests, locations, hostile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <tuple>

#include "StorageTestSupport.h"
#include "core/File.h"
#include "pipeline/BundleWriter.h"
#include "pipeline/ZipWriter.h"
#include "storage/BundleArchive.h"
#include "storage/BundleLocation.h"
#include "storage/BundleManifest.h"
#include "storage/NameIndex.h"
#include "storage/ZipArchive.h"

namespace {

using namespace storage_test;
namespace fs = std::filesystem;

// Writes a two-asset bundle and returns its path; the file name differs by mode but the bundle is
// called "small" in both. Other tests lean on the contents: Data/a.txt comes first with 300 bytes,
// so 299 is one below its size, and b.txt is asset 1 with the bytes "bee". Change these values and
// those tests must follow.
std::string SmallBundle(const TempDir& dir, bool compress = false) {
    std::string path = dir / (compress ? "small_z" : "small");
    pipeline::BundleWriter writer(path, "small", compress);
    writer.AddBytes("Data/a.txt", std::string(300, 'a'));
    writer.AddBytes("b.txt", "bee");
    writer.Commit();
    return path;
}

// Both writers live in inner blocks, so their destructors have run before the directory is
// checked. The first ends without Commit, the second after AddFile threw on a source that does not
// exist.
TEST(ZipWriter, AbandonedOrFailedWriteLeavesNothingBehind) {
    TempDir dir;
    {
        pipeline::ZipWriter zip(dir / "out.zip");
        zip.AddBytes("a", "x", pipeline::ZipWriter::Method::Store);
    }
    {
        pipeline::ZipWriter zip(dir / "out2.zip");
        EXPECT_THROW(zip.AddFile("b", dir / "no-such-file", pipeline::ZipWriter::Method::Store),
                     core::IoError);
    }
    EXPECT_TRUE(fs::is_empty(dir.str())) << "a partial or temporary file was left";
}

TEST(ZipWriter, StoreKeepsBytesUncompressedAndDeflateShrinksThem) {
    TempDir dir;
    pipeline::ZipWriter zip(dir / "out.zip");
    // The same 4096 equal bytes go in both ways, so the sizes differ by method alone. A deflate
    // match covers at most 258 bytes, so the run needs about 16 matches, which fits well under the
    // bound of 200 bytes checked below.
    zip.AddBytes("stored", std::string(4096, 'x'), pipeline::ZipWriter::Method::Store);
    zip.AddBytes("deflated", std::string(4096, 'x'), pipeline::ZipWriter::Method::Deflate);
    zip.Commit();
    auto archive = storage::ZipArchive::OpenFile(dir / "out.zip");
    auto stored = archive->Stat(*archive->Find("stored"));
    auto deflated = archive->Stat(*archive->Find("deflated"));
    EXPECT_TRUE(stored.stored);
    EXPECT_EQ(stored.compressedSize, 4096u);
    EXPECT_TRUE(deflated.deflated);
    EXPECT_LT(deflated.compressedSize, 200u);
    // Read returns the inflated content, and a limit equal to the entry's size is enough.
    EXPECT_EQ(archive->Read(*archive->Find("deflated"), 4096),
              std::vector<std::uint8_t>(4096, 'x'));
}

TEST(ZipArchive, ReadRefusesAnEntryLargerThanTheLimitBeforeReadingIt) {
    TempDir dir;
    auto archive = storage::ZipArchive::OpenFile(SmallBundle(dir));
    // Assets lie under "content/" in the zip, so a lookup in the raw archive needs that prefix,
    // while the manifest's path goes without it.
    auto index = archive->Find("content/Data/a.txt");
    ASSERT_TRUE(index);
    try {
        // One byte below the entry's 300, so the limit must refuse it. The read with 300 further
        // down shows that the limit itself is still allowed.
        archive->Read(*index, 299);
        // FAIL records the failure and returns from the test, so a read that wrongly succeeds is
        // not mistaken for the expected exception.
        FAIL() << "no error";
    } catch (const storage::ZipError& e) {
        EXPECT_NE(e.message().find("more than the limit of 299"), std::string::npos) << e.message();
    }
    EXPECT_EQ(archive->Read(*index, 300).size(), 300u);
}

// Overwrites four bytes in place, lowest byte first, as zip headers store their numbers. For
// example 900u << 20 is 0x38400000 and is written as 00 00 40 38. There is no bounds check: the
// caller must make sure that at + 3 lies inside the buffer.
void PatchLe32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = std::uint8_t(value >> (8 * i));
}

// Sizes in a zip's headers are only claims: an entry that claims far more bytes than its data
// can give is refused before the reader allocates for the claim.
TEST(ZipArchive, ReadRefusesASizeItsDataCannotHold) {
    // One false claim about an entry that really holds 100 bytes. The uncompressed size is always
    // overwritten; claimCompressedToo makes the compressed size agree with it, so that comparing
    // the two sizes can no longer show the fault.
    struct Case {
        pipeline::ZipWriter::Method method;
        bool claimCompressedToo;
        const char* fault;
    };
    // Each row needs a different check. A stored entry must have equal sizes, so 100 against 900
    // MiB is a contradiction. A deflated one may grow, but by no more than the format's ratio of
    // roughly 1000 to 1. When both sizes claim 900 MiB, just the length of the archive itself
    // gives the lie away.
    const Case cases[] = {
        {pipeline::ZipWriter::Method::Store, false, "is stored, yet declares"},
        {pipeline::ZipWriter::Method::Deflate, false, "deflated bytes can hold"},
        {pipeline::ZipWriter::Method::Store, true, "more than the whole archive's"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        pipeline::ZipWriter zip(dir / "claim.zip");
        zip.AddBytes("a", std::string(100, 'a'), c.method);
        zip.Commit();
        auto bytes = core::File::ReadAllBytes(dir / "claim.zip");
        // 900 MiB lies below the limit of 1 GiB passed to Read, so the caller's limit does not
        // refuse it first and the check under test has to.
        const std::uint32_t claim = 900u << 20;
        // Matches a record signature at offset i: "PK" followed by kind and kind + 1. Kind 3 gives
        // PK 3 4, a local header, and kind 1 gives PK 1 2, a central directory entry. It reads up
        // to i + 3, which the loop's condition keeps in range.
        auto at = [&](std::size_t i, std::uint8_t kind) {
            return bytes[i] == 'P' && bytes[i + 1] == 'K' && bytes[i + 2] == kind &&
                   bytes[i + 3] == kind + 1;
        };
        // Written as i + 4 <= size because size - 4 would wrap around for a buffer shorter than
        // four bytes.
        for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
            if (at(i, 3)) {  // local header: compressed, then uncompressed size
                // Both copies of the size are changed, here and in the central directory, so the
                // two headers still agree and a mismatch between them cannot be the reason for the
                // refusal. The same field sits at different offsets: 22 in the local header, 24 in
                // the central entry.
                PatchLe32(bytes, i + 22, claim);
                if (c.claimCompressedToo)
                    PatchLe32(bytes, i + 18, claim);
            }
            if (at(i, 1)) {  // central directory entry
                PatchLe32(bytes, i + 24, claim);
                if (c.claimCompressedToo)
                    PatchLe32(bytes, i + 20, claim);
            }
        }
        auto archive = storage::ZipArchive::OpenBytes(bytes, "claim.zip");
        // Proves that the patch reached the size the reader works with, and that opening alone
        // does not reject the claim. Without this, a wrong offset would leave the entry intact.
        ASSERT_EQ(archive->Stat(0).size, claim);
        try {
            archive->Read(0, 1u << 30);
            ADD_FAILURE() << "a claim of 900 MiB was read";
        } catch (const storage::ZipError& e) {
            EXPECT_NE(e.message().find(c.fault), std::string::npos) << e.message();
        }
    }
}

TEST(BundleArchive, OpensFromABundleStoredInsideAPackageAndRefusesADeflatedOne) {
    TempDir dir;
    pipeline::ZipWriter apk(dir / "app.apk");
    // The same bundle goes in twice, stored and deflated, so the entry's method is what separates
    // the location that opens from the one that is refused.
    apk.AddFile("assets/stored", SmallBundle(dir), pipeline::ZipWriter::Method::Store);
    apk.AddFile("assets/deflated", SmallBundle(dir), pipeline::ZipWriter::Method::Deflate);
    apk.Commit();
    std::string base = "jar:file://" + (dir / "app.apk") + "!/assets/";
    auto bundle = storage::BundleArchive::Open(base + "stored");
    EXPECT_EQ(bundle->name(), "small");
    // Asset 1 is b.txt because SmallBundle adds it second.
    EXPECT_EQ(bundle->ReadAsset(1), (std::vector<std::uint8_t>{'b', 'e', 'e'}));
    try {
        storage::BundleArchive::Open(base + "deflated");
        FAIL() << "a compressed entry was opened";
    } catch (const storage::BundleError& e) {
        // The message has to give the reason and also the full location that was asked for, not
        // just the path of the package.
        EXPECT_NE(e.message().find("compressed"), std::string::npos) << e.message();
        EXPECT_NE(e.message().find(base + "deflated"), std::string::npos) << e.message();
    }
    EXPECT_THROW(storage::BundleArchive::Open(base + "missing"), core::IoError);
}

// Every prefix of a bundle file, and the file with each byte flipped in turn, either opens or
// gives an error; none crashes or reads outside its buffer (the asan preset checks that).
TEST(BundleArchive, TruncatedOrCorruptedFilesGiveErrorsNeverCrashes) {
    // Runs for the stored and the compressed form of the bundle, so damage also reaches the
    // inflating path. Both loops rebuild a whole buffer per byte, so the work grows with the
    // square of the file's size; that is why the bundle is tiny.
    TempDir dir;
    for (bool compress : {false, true}) {
        auto bytes = core::File::ReadAllBytes(SmallBundle(dir, compress));
        int opened = 0;
        // Stops one short of the full size, since the complete file would open. Each shorter
        // prefix must fail, because a zip is found through the record at its very end and a cut
        // always loses part of that.
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            // The prefix is copied into a vector of its own rather than passed as a shorter view
            // of the file: a read past the cut then leaves the allocation, where the sanitizer can
            // see it.
            std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + cut);
            EXPECT_THROW(storage::BundleArchive::OpenBytes(prefix, "cut"), core::Error) << cut;
        }
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            auto damaged = bytes;
            // XOR with a value other than zero changes the byte whatever it was, so no round tests
            // an intact file.
            damaged[i] ^= 0x5a;
            try {
                auto bundle = storage::BundleArchive::OpenBytes(damaged, "damaged");
                for (std::size_t a = 0; a < bundle->manifest().assets.size(); ++a) {
                    auto content = bundle->ReadAsset(a);
                    // 300 bytes is the larger of the two assets, so even a flip that goes
                    // unnoticed must not make a read return more than the bundle ever held.
                    EXPECT_LE(content.size(), 300u);
                }
                // Reached once the open and the reads of the listed assets have gone through, so
                // it counts flips that nothing noticed. Any exception that is not a core::Error
                // escapes the catch and fails the test.
                ++opened;
            } catch (const core::Error&) {
            }
        }
        // Flips in names and padding can stay harmless, but most bytes matter.
        EXPECT_LT(opened, int(bytes.size()) / 2);
    }
}

// A manifest that Parse must refuse. The text is a C string, so a case with an embedded zero byte
// cannot go in this table and is built separately in the test.
struct ManifestCase {
    const char* json;
    const char* fault;  // a part of the message
};
// From the third row on, each manifest is complete except for a single fault, so the expected
// message cannot come from some other check. Keep that when adding rows: a second mistake would
// make the result depend on the order in which Parse looks.
const ManifestCase kBadManifests[] = {
    {"{", "not valid JSON"},
    {"[]", "not a JSON object"},
    {R"({"format":"zip","version":1,"name":"a","assets":[]})", "format"},
    {R"({"format":"aotbundle","version":2,"name":"a","assets":[]})", "version 2"},
    {R"({"format":"aotbundle","version":1,"name":"../a","assets":[]})", "not a plain name"},
    {R"({"format":"aotbundle","version":1,"name":"a/b","assets":[]})", "not a plain name"},
    {R"({"format":"aotbundle","version":1,"name":"","assets":[]})", "not a plain name"},
    {R"({"format":"aotbundle","version":1,"name":"a"})", "no asset list"},
    {R"({"format":"aotbundle","version":1,"name":"a","assets":[{"path":"../x","type":"TextAsset"}]})",
     "'.' or '..'"},
    {R"({"format":"aotbundle","version":1,"name":"a","assets":[{"path":"/x","type":"TextAsset"}]})",
     "absolute"},
    {R"({"format":"aotbundle","version":1,"name":"a","assets":[{"path":"x","type":"Sound"}]})",
     "unknown type 'Sound'"},
    {R"({"format":"aotbundle","version":1,"name":"a","assets":[{"path":"x","type":"TextAsset"},{"path":"x","type":"TextAsset"}]})",
     "twice"},
    {R"({"format":"aotbundle","version":1,"name":"a","assets":[{"path":7,"type":"TextAsset"}]})",
     "lacks its path"},
};

// An accepted manifest is recorded with ADD_FAILURE, which does not return, so the remaining rows
// are still tried.
TEST(BundleManifest, HostileManifestsAreRefusedWithTheFault) {
    for (const auto& c : kBadManifests) {
        try {
            storage::BundleManifest::Parse(c.json);
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const core::FormatError& e) {
            EXPECT_NE(e.message().find(c.fault), std::string::npos)
                << c.json << " -> " << e.message();
        }
    }
    // The zero byte is added as a std::string of length one, because a literal converted from a
    // char pointer would end at it. The name is then a, zero, b, and must not be accepted as the
    // plain name "a".
    std::string nul = R"({"format":"aotbundle","version":1,"name":"a)" + std::string(1, '\0') +
                      R"(b","assets":[]})";
    EXPECT_THROW(storage::BundleManifest::Parse(nul), core::FormatError);
    // About four million open brackets, none of them closed. A parser that recursed once per
    // bracket could run out of stack, so the depth limit has to stop it. The message check also
    // shows that this happens before the missing ends are noticed.
    std::string deep =
        R"({"format":"aotbundle","version":1,"name":"a","assets":)" + std::string(4u << 20, '[');
    try {
        storage::BundleManifest::Parse(deep);
        ADD_FAILURE() << "a deeply nested manifest was accepted";
    } catch (const core::FormatError& e) {
        EXPECT_NE(e.message().find("deeper than 16"), std::string::npos) << e.message();
    }
}

TEST(BundleManifest, RoundTripsThroughItsJson) {
    storage::BundleManifest manifest{"scenes_core",
                                     {{"Scenes/SceneLogo.scene", storage::AssetType::Scene},
                                      {"x.dll.bytes", storage::AssetType::TextAsset}}};
    // ToJson and Parse are checked against each other, including the order of the assets, which
    // matters because assets are addressed by their position.
    auto back = storage::BundleManifest::Parse(manifest.ToJson());
    EXPECT_EQ(back.name, "scenes_core");
    ASSERT_EQ(back.assets.size(), 2u);
    EXPECT_EQ(back.assets[0].type, storage::AssetType::Scene);
    // name() drops just the last extension, so "x.dll.bytes" gives "x.dll" and not "x".
    EXPECT_EQ(back.assets[1].name(), "x.dll");
}

TEST(BundleArchive, AListedAssetWithoutItsEntryIsRefused) {
    TempDir dir;
    // Built with ZipWriter directly, so that the manifest can list x.txt while no "content/x.txt"
    // is written.
    pipeline::ZipWriter zip(dir / "b");
    zip.AddBytes(
        "aotbundle.json",
        R"({"format":"aotbundle","version":1,"name":"b","assets":[{"path":"x.txt","type":"TextAsset"}]})",
        pipeline::ZipWriter::Method::Deflate);
    zip.Commit();
    try {
        // The gap must show when the bundle is opened, before any asset is read.
        storage::BundleArchive::Open(dir / "b");
        FAIL();
    } catch (const storage::BundleError& e) {
        EXPECT_NE(e.message().find("asset 'x.txt' has no entry"), std::string::npos);
        EXPECT_NE(e.message().find(dir / "b"), std::string::npos);
    }
}

// How a manifest's paths meet the zip entries: a path listed twice is reported as such
// wherever it is and whatever else is wrong, paths need not follow the entries' order, and
// escaped paths find their entries.
struct ListingCase {
    // The quotes are part of each value and the text is pasted into the manifest unchanged, so a
    // row can spell a path with JSON escapes.
    std::vector<std::string> paths;    // the manifest's path values, as JSON text
    std::vector<std::string> entries;  // content entries written, in this order
    const char* fault;                 // nullptr: opens
};
const ListingCase kListings[] = {
    {{R"("a.txt")", R"("a.txt")"}, {"a.txt"}, "lists asset 'a.txt' twice"},
    {{R"("a.txt")", R"("b.txt")", R"("a.txt")"}, {"a.txt", "b.txt"}, "lists asset 'a.txt' twice"},
    {{R"("b.txt")", R"("a.txt")", R"("b.txt")"}, {"a.txt", "b.txt"}, "lists asset 'b.txt' twice"},
    {{R"("x.txt")", R"("a.txt")", R"("a.txt")"}, {"a.txt"}, "lists asset 'a.txt' twice"},
    {{R"("x.txt")", R"("x.txt")"}, {"a.txt"}, "lists asset 'x.txt' twice"},
    {{R"("a.txt")", R"("x.txt")"}, {"a.txt"}, "asset 'x.txt' has no entry"},
    {{R"("b.txt")", R"("a.txt")"}, {"a.txt", "b.txt"}, nullptr},
    {{R"("a\u002etxt")", R"("d/\u00e9.txt")"}, {"a.txt", "d/\xc3\xa9.txt"}, nullptr},
};

TEST(BundleArchive, ManifestPathsAreMatchedToEntriesWithDuplicatesReportedFirst) {
    TempDir dir;
    for (const auto& c : kListings) {
        // Collects the JSON objects of the asset list; a comma goes in front of each one except
        // the first, when the string is still empty.
        std::string assets;
        for (const auto& path : c.paths)
            assets += std::string(assets.empty() ? "" : ",") + R"({"path":)" + path +
                      R"(,"type":"TextAsset"})";
        // Each entry's bytes are its name, repeated once more per entry before it: sizes that
        // tell the entries apart.
        auto bytesOf = [&](const std::string& entry) {
            // With entries a.txt and b.txt the results are "a.txt", 5 bytes, and "b.txtb.txt", 10
            // bytes. Names of equal length thus still get different sizes, and an asset matched to
            // the wrong entry fails on its size as well as on its content.
            std::string bytes;
            for (std::size_t i = 0; i < c.entries.size(); ++i) {
                bytes += entry;
                if (c.entries[i] == entry)
                    break;
            }
            return bytes;
        };
        // Each round writes to the same path, so Commit has to replace the file of the round
        // before. That round's bundle went out of scope with its try block.
        pipeline::ZipWriter zip(dir / "b");
        for (const auto& entry : c.entries)
            zip.AddBytes("content/" + entry, bytesOf(entry), pipeline::ZipWriter::Method::Store);
        zip.AddBytes("aotbundle.json",
                     R"({"format":"aotbundle","version":1,"name":"b","assets":[)" + assets + "]}",
                     pipeline::ZipWriter::Method::Deflate);
        zip.Commit();
        try {
            auto bundle = storage::BundleArchive::Open(dir / "b");
            // Getting here means the open succeeded, which is right just for rows without a fault.
            // The catch below holds the opposite check.
            EXPECT_EQ(c.fault, nullptr) << assets;
            const auto& listed = bundle->manifest().assets;
            for (std::size_t i = 0; i < listed.size(); ++i) {
                // Goes by the manifest's order, not the zip's: for the row that lists b.txt before
                // a.txt, asset 0 must give the 10 bytes of b.txt. The path is already decoded
                // here, so escaped spellings find their entry name too.
                const std::string bytes = bytesOf(std::string(listed[i].path));
                EXPECT_EQ(bundle->ReadAsset(i),
                          std::vector<std::uint8_t>(bytes.begin(), bytes.end()))
                    << assets;
                EXPECT_EQ(bundle->AssetSize(i), bytes.size()) << assets;
            }
            // One past the last asset is the caller's mistake and not damage to the bundle, so it
            // is reported as std::out_of_range and would not be caught by the handler for
            // BundleError.
            EXPECT_THROW(bundle->AssetSize(listed.size()), std::out_of_range);
        } catch (const storage::BundleError& e) {
            ASSERT_NE(c.fault, nullptr) << assets << ": " << e.message();
            EXPECT_NE(e.message().find(c.fault), std::string::npos) << e.message();
        }
    }
}

// A location and the two parts it must split into. An empty entry means that the file itself is
// meant; a null file means that Parse must throw, and entry is then not looked at.
struct LocationCase {
    const char* text;
    const char* file;  // nullptr: refused
    const char* entry;
};
// The escaped rows pin down the order of the steps. In "my%20app%21.apk!/" the encoded "!" belongs
// to the file name, so the split at "!/" comes before decoding. "%2E%2E" is refused like "..", so
// that check comes after decoding. Escapes that are cut short, not hexadecimal or equal to a zero
// byte are refused.
const LocationCase kLocations[] = {
    {"/d/AssetbundlesCache/scenes_core", "/d/AssetbundlesCache/scenes_core", ""},
    {"file:///d/a.txt", "/d/a.txt", ""},
    {"jar:file:///d/app.apk!/assets/AssetbundlesCache/x", "/d/app.apk",
     "assets/AssetbundlesCache/x"},
    {"jar:file:///d/app.apk!/assets//./x", "/d/app.apk", "assets/x"},
    {"jar:file:///d/app.apk!/assets/../../etc/passwd", nullptr, nullptr},
    {"jar:file:///d/app.apk", nullptr, nullptr},
    {"jar:file:///d/app.apk!/", nullptr, nullptr},
    {"http://example.com/x", nullptr, nullptr},
    {"https://example.com/x", nullptr, nullptr},
    {"ftp://h/x", nullptr, nullptr},
    {"", nullptr, nullptr},
    // URL forms are percent-decoded, plain paths are not.
    {"file:///d/my%20game/a%25.txt", "/d/my game/a%.txt", ""},
    {"jar:file:///d/my%20app%21.apk!/assets/ui%5Fx", "/d/my app!.apk", "assets/ui_x"},
    {"/d/my%20game", "/d/my%20game", ""},
    {"jar:file:///d/app.apk!/assets/%2E%2E/%2E%2E/etc", nullptr, nullptr},
    {"file:///d/a%2", nullptr, nullptr},
    {"file:///d/a%zz", nullptr, nullptr},
    {"file:///d/a%00b", nullptr, nullptr},
};

TEST(BundleLocation, ParsesLocalSpellingsAndRefusesEverythingElse) {
    for (const auto& c : kLocations) {
        if (!c.file) {
            EXPECT_THROW(storage::BundleLocation::Parse(c.text), storage::LocationError) << c.text;
            continue;
        }
        auto parsed = storage::BundleLocation::Parse(c.text);
        EXPECT_EQ(parsed.file, c.file) << c.text;
        EXPECT_EQ(parsed.entry, c.entry) << c.text;
    }
    // The explicit length of 4 keeps the zero byte in the string; the table's char pointers would
    // end at it and test "/a" instead.
    EXPECT_THROW(storage::BundleLocation::Parse(std::string("/a\0b", 4)), storage::LocationError);
    // What PackageLocation writes, Parse reads back.
    auto back = storage::BundleLocation::Parse(
        storage::BundleLocation::PackageLocation("/d/50%!/x.apk", "assets/a"));
    // The file name holds both a "%" and a "!/" of its own. Unless PackageLocation escaped them,
    // Parse would meet a broken escape or split after "/d/50%", so this name shows that the two
    // functions agree.
    EXPECT_EQ(back.file, "/d/50%!/x.apk");
    EXPECT_EQ(back.entry, "assets/a");
}

// A real file behind an escaped name: the bundle opens and the web request reads it.
TEST(BundleLocation, AFileUrlWithEscapesReachesTheFile) {
    TempDir dir;
    // Only the directory with a real space exists. The URL below says "my%20game", so the open can
    // succeed just when the escape is decoded.
    std::filesystem::create_directories(dir / "my game");
    pipeline::BundleWriter writer(dir / "my game/b", "b", false);
    writer.AddBytes("x.txt", "x");
    writer.Commit();
    EXPECT_EQ(storage::BundleArchive::Open("file://" + (dir / "my%20game/b"))->name(), "b");
}

TEST(BundleWriter, RefusesNamesAndPathsTheReaderWouldRefuse) {
    TempDir dir;
    // A bad bundle name is refused by the constructor, before any asset is added.
    for (const char* name : {"", "a/b", "..", "a\\b"})
        EXPECT_THROW(pipeline::BundleWriter(dir / "x", name, false), core::FormatError) << name;
    // One writer serves the rest of the test: a refused path must leave it usable, since "ok.txt"
    // is accepted afterwards. The second "ok.txt" is refused although its bytes differ, as a path
    // may occur once.
    pipeline::BundleWriter writer(dir / "x", "x", false);
    for (const char* path : {"", "/abs", "a/../b", "a//b", "a\\b"})
        EXPECT_THROW(writer.AddBytes(path, "x"), core::FormatError) << path;
    writer.AddBytes("ok.txt", "x");
    EXPECT_THROW(writer.AddBytes("ok.txt", "y"), core::FormatError);
}

}  // namespace

namespace {

// Returns the offsets of the records of one kind in ascending order, 3 for local headers and 1 for
// central entries, so position n belongs to the n-th entry written. It compares bytes alone, so
// content that happened to hold a signature would be counted too. Callers index with at(), which
// throws if a record was not found.
std::vector<std::size_t> Signatures(const std::vector<std::uint8_t>& bytes, std::uint8_t kind) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (bytes[i] == 'P' && bytes[i + 1] == 'K' && bytes[i + 2] == kind &&
            bytes[i + 3] == kind + 1)
            at.push_back(i);
    return at;
}

// Damaged data is found by its checksum or its length, small entries and large ones (which
// are checksummed while they are read) alike.
TEST(ZipArchive, DamagedEntryDataIsRefusedWithTheFault) {
    // size is the length of the content before compression; the large rows are there to reach the
    // path that checksums while it reads.
    struct Case {
        std::size_t size;
        pipeline::ZipWriter::Method method;
        bool truncate;  // declare half the deflated stream instead of flipping a byte in it
        const char* fault;
    };
    // Flipping a bit in stored data leaves its length right, so the checksum has to find it. In a
    // deflated stream the fault may surface while inflating, and a stream declared too short runs
    // out of input before its end.
    const Case cases[] = {
        {300, pipeline::ZipWriter::Method::Store, false, "checksum"},
        {8u << 20, pipeline::ZipWriter::Method::Store, false, "checksum"},
        {300, pipeline::ZipWriter::Method::Deflate, false, "corrupt"},
        {1u << 20, pipeline::ZipWriter::Method::Deflate, true, "truncated"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        std::string content(c.size, 'a');
        // 7919 leaves 15 when divided by 26, so the letters step by 15 and run a, p, e and so on,
        // passing through the whole alphabet before repeating. The content is varied, yet the same
        // on each run.
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = char('a' + (i * 7919 % 26));
        pipeline::ZipWriter zip(dir / "d.zip");
        zip.AddBytes("e", content, c.method);
        zip.Commit();
        auto bytes = core::File::ReadAllBytes(dir / "d.zip");
        // A local header has 30 fixed bytes before the name, and the name "e" adds one, so the
        // data starts 31 bytes after the signature.
        std::size_t data = Signatures(bytes, 3).at(0) + 30 + 1;  // name "e", no extra
        // With a single entry the central directory follows its data directly, so the distance
        // between them is the compressed size. A second entry in this zip would break the
        // calculation.
        std::size_t compressed = Signatures(bytes, 1).at(0) - data;
        // Truncation changes just the size in the central directory, at offset 20, and leaves the
        // stream whole: the reader has to go by the declared length. The other branch flips one
        // bit in the middle of the data, which in stored text turns a letter into its capital.
        if (c.truncate)
            PatchLe32(bytes, Signatures(bytes, 1).at(0) + 20, std::uint32_t(compressed / 2));
        else
            bytes[data + compressed / 2] ^= 0x20;
        auto archive = storage::ZipArchive::OpenBytes(bytes, "d.zip");
        try {
            archive->Read(0, 1u << 30);
            ADD_FAILURE() << "damaged data was read, " << c.size << " bytes";
        } catch (const storage::ZipError& e) {
            EXPECT_NE(e.message().find(c.fault), std::string::npos) << e.message();
        }
    }
}

// Two entries of one name (a known way to make two readers see two files): every lookup
// gives the first, a hint at the second included.
// The index hashes names a few ahead of their inserts: lists shorter and longer than that
// distance, with names repeated near and far from their first listing.
TEST(NameIndex, EveryNameFindsItsFirstPositionAndRepeatsAreReported) {
    struct Case {
        std::vector<std::string> names;
        bool unique;
    };
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i)
        many.push_back("n" + std::to_string(i));
    // Returns a copy of the 40 names in which position "to" repeats the name at "from". With {9,
    // 1}, position 9 becomes "n1", so "n1" occurs twice and "n9" no longer occurs.
    auto manyWith = [&](std::initializer_list<std::pair<std::size_t, std::size_t>> copies) {
        auto names = many;
        for (auto [to, from] : copies)
            names[to] = names[from];
        return names;
    };
    const Case cases[] = {
        {{}, true},
        {{"a"}, true},
        {{"a", "b", "a"}, false},
        {std::vector<std::string>(many.begin(), many.begin() + 8), true},
        {std::vector<std::string>(many.begin(), many.begin() + 9), true},
        {many, true},
        {manyWith({{9, 1}}), false},
        {manyWith({{39, 0}, {20, 19}}), false},
    };
    for (const auto& c : cases) {
        // The lambda captures nothing and gets the list back through the untyped pointer that is
        // handed to the index. The view it returns points into c.names, which must therefore
        // outlive the index and stay unchanged.
        auto nameOf = [](const void* names, std::uint32_t i) -> std::string_view {
            return (*static_cast<const std::vector<std::string>*>(names))[i];
        };
        storage::NameIndex index(c.names.size(), nameOf, &c.names);
        // AddFirst adds the given number of positions from the start and returns true when no name
        // among them was repeated. An empty list counts as unique.
        EXPECT_EQ(index.AddFirst(std::uint32_t(c.names.size())), c.unique) << c.names.size();
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            // A plain linear search gives the expected answer. For a, b, a the name at position 2
            // must be found at 0.
            auto first = std::find(c.names.begin(), c.names.end(), c.names[i]) - c.names.begin();
            EXPECT_EQ(index.Find(c.names[i]), std::uint32_t(first)) << c.names[i];
        }
        EXPECT_EQ(index.Find("absent"), std::nullopt);
    }
}

// A directory is read into a buffer its thread reuses for the next one: the names of an
// archive opened first must survive later, smaller and larger reads on that thread.
TEST(ZipArchive, AnArchiveKeepsItsNamesWhileLaterArchivesAreOpened) {
    TempDir dir;
    // Entry names begin with the archive's own name, so a name overwritten by a later archive's
    // directory would not match. Each entry holds its number as text, which ties the content to
    // the position.
    auto write = [&](const std::string& name, int entries) {
        pipeline::ZipWriter zip(dir / name);
        for (int i = 0; i < entries; ++i)
            zip.AddBytes(name + "/entry" + std::to_string(i), std::to_string(i),
                         pipeline::ZipWriter::Method::Store);
        zip.Commit();
        return storage::ZipArchive::OpenFile(dir / name);
    };
    // All three stay open together and are checked only after the last one was read. The second
    // directory would overwrite part of a shared buffer, and the third needs far more room than
    // the first two.
    auto first = write("first", 300);
    auto smaller = write("smaller", 200);
    auto larger = write("larger", 2000);
    for (const auto& [archive, name, entries] :
         {std::tuple{first.get(), "first", 300}, std::tuple{smaller.get(), "smaller", 200},
          std::tuple{larger.get(), "larger", 2000}}) {
        ASSERT_EQ(archive->EntryCount(), std::uint64_t(entries));
        for (int i = 0; i < entries; ++i) {
            const std::string entry = std::string(name) + "/entry" + std::to_string(i);
            auto index = archive->Find(entry);
            // Find must return the position at which the entry was written; comparing with i also
            // covers an empty result.
            ASSERT_EQ(index, std::uint64_t(i)) << entry;
            EXPECT_EQ(archive->Stat(*index).name, entry);
            const std::string bytes = std::to_string(i);
            // The limit of 16 is ample, as the longest content is four digits, "1999".
            EXPECT_EQ(archive->Read(*index, 16),
                      std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        }
    }
}

TEST(ZipArchive, ANameThatOccursTwiceAlwaysFindsTheFirstEntry) {
    TempDir dir;
    pipeline::ZipWriter zip(dir / "twice.zip");
    // The two names have the same length, so one can be turned into the other in the finished
    // bytes without moving anything or changing a recorded offset.
    zip.AddBytes("n1", "first", pipeline::ZipWriter::Method::Store);
    zip.AddBytes("n2", "other", pipeline::ZipWriter::Method::Store);
    zip.Commit();
    auto bytes = core::File::ReadAllBytes(dir / "twice.zip");
    // The second entry is renamed in both its central and its local header, so the two stay in
    // agreement. The name follows the fixed part of the header, which is 46 bytes in the central
    // directory and 30 in the local one. A zip checksum covers the entry's data and not its name,
    // so it needs no change.
    for (std::uint8_t kind : {std::uint8_t(1), std::uint8_t(3)}) {
        std::size_t header = Signatures(bytes, kind).at(1);
        std::size_t name = header + (kind == 1 ? 46 : 30);
        ASSERT_EQ(bytes[name + 1], '2');
        bytes[name + 1] = '1';
    }
    auto archive = storage::ZipArchive::OpenBytes(bytes, "twice.zip");
    EXPECT_EQ(archive->Find("n1"), 0u);
    // The second argument is the hint. Entry 1 does carry the name, but the answer must still be
    // 0, or the result would depend on how the caller asked. The last check shows that a hint does
    // not bring back the old name either.
    EXPECT_EQ(archive->Find("n1", 1), 0u);
    EXPECT_EQ(archive->Find("n2", 1), std::nullopt);
}

}  // namespace

// Opens inside one package share its parsed directory while the package is open; a package
// file that changed under them must be read afresh, never through the directory parsed
// before.
TEST(ZipArchive, AChangedPackageIsNotServedFromTheDirectoryParsedBefore) {
    TempDir dir;
    const std::string apkPath = dir / "app.apk";
    // Writes a bundle, then a package that holds it as assets/b. The bundle's name is also the
    // content of its asset, so a test can tell from either one which version of the package it was
    // served.
    auto writeApk = [&](const std::string& bundleName, const std::string& to) {
        std::string bundle = dir / bundleName;
        pipeline::BundleWriter writer(bundle, bundleName, false);
        writer.AddBytes("a.txt", bundleName);
        writer.Commit();
        pipeline::ZipWriter apk(to);
        apk.AddFile("assets/b", bundle, pipeline::ZipWriter::Method::Store);
        apk.Commit();
    };
    const std::string location = "jar:file://" + apkPath + "!/assets/b";
    writeApk("first", apkPath);
    // Keeps the first package open across the changes, so its parsed directory is still there to
    // be shared when the file at the path becomes another one.
    auto held = storage::ZipArchive::OpenFile(apkPath);  // as the open device holds its package
    ASSERT_EQ(storage::BundleArchive::Open(location)->name(), "first");

    // Written aside and renamed over: a new inode, maybe the same size.
    writeApk("secnd", dir / "next.apk");
    // "first" and "secnd" have the same length, so the size alone may not reveal the change. The
    // rename puts another file at the path, while held goes on with the one it opened.
    fs::rename(dir / "next.apk", apkPath);
    EXPECT_EQ(storage::BundleArchive::Open(location)->name(), "secnd");

    // Rewritten in place through the same inode: the size differs.
    auto replaced = storage::ZipArchive::OpenFile(apkPath);
    writeApk("third_one", dir / "next.apk");
    fs::copy_file(dir / "next.apk", apkPath, fs::copy_options::overwrite_existing);
    auto bundle = storage::BundleArchive::Open(location);
    EXPECT_EQ(bundle->name(), "third_one");
    EXPECT_EQ(bundle->ReadAsset(0),
              (std::vector<std::uint8_t>{'t', 'h', 'i', 'r', 'd', '_', 'o', 'n', 'e'}));
    // What was open before keeps reading its own file.
    EXPECT_EQ(held->EntryCount(), 1u);

    // The path is gone while archives opened from it are still held, so a new open must fail and
    // not be answered from a directory parsed earlier.
    fs::remove(apkPath);
    EXPECT_THROW(storage::BundleArchive::Open(location), core::IoError);
}
