// aot-pack release: the files it publishes, what a second release into the same folder
// changes, and the layouts it refuses.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <zstd.h>  // linked through aot_pipeline

#include <random>
#include <tuple>

#include "DeliveryFixture.h"
#include "net/Sha256.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs aot-pack's release, list and diff as separate commands on folders under the test's own
// directory, and judges them by exit status, printed text and what they leave in the output
// folder: catalog.json, files named by their SHA-256, and signatures. Releases within a test go
// into the same folder and build on each other, so their order matters. Seeded random bytes stand
// in for content that does not compress and is the same on each run, which lets the patch test
// rebuild files and compare them exactly.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// What a device does with a patch: the base as prefix, the size from the frame.
std::string ApplyPatch(const std::string& base, const std::string& patch) {
    // The size is needed before decompression to allocate the output. Both special values are huge
    // when taken as a size, so they must be caught before the string is made. Failures come back
    // as text, which then simply differs from the expected file.
    const auto size = ZSTD_getFrameContentSize(patch.data(), patch.size());
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR)
        return "no content size in the frame";
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    // By default the decoder refuses frames with a window above 2^27 bytes; 31 raises that limit
    // to 2^31, so a patch over a large base still decodes.
    ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, 31);
    // The prefix is referenced, not copied, and serves the next frame only, so it is set right
    // before decompression and base must outlive that call.
    ZSTD_DCtx_refPrefix(dctx.get(), base.data(), base.size());
    std::string out(size, '\0');
    const std::size_t written =
        ZSTD_decompressDCtx(dctx.get(), out.data(), out.size(), patch.data(), patch.size());
    if (ZSTD_isError(written))
        return ZSTD_getErrorName(written);
    out.resize(written);
    return out;
}

// A file replaced by a new one under the same name normally gets another inode, even when the
// bytes are equal, which comparing hashes could not show.
ino_t Inode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

TEST_F(DeliveryTest, SecondReleaseAddsOnlyNewFilesAndChangesOnlyTheCatalog) {
    const std::string www = dir_ + "/www";
    Files first = {{"AssetbundlesCache/a", "alpha"}, {"HotUpdateDlls/M.dll", "module"}};
    Publish(first, "1.0");
    std::string kept = www + "/files/" + net::Sha256::OfBytes("alpha");
    std::string firstCatalog = ReadFile(www + "/catalog.json");
    auto keptInode = Inode(kept);

    Files second = first;
    second["HotUpdateDlls/M.dll"] = "module 2";
    Publish(second, "1.1");
    std::string catalog = ReadFile(www + "/catalog.json");
    EXPECT_NE(catalog, firstCatalog);
    EXPECT_EQ(Inode(kept), keptInode);  // written once, never again
    // Signatures are named by the hash of the catalog text they belong to, so the first catalog's
    // signature must still be there after the second release.
    for (const auto& text : {firstCatalog, catalog})
        EXPECT_TRUE(
            std::filesystem::exists(www + "/signatures/" + net::Sha256::OfBytes(text) + ".sig"));
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(www + "/files")) {
        ++files;
        EXPECT_EQ(entry.path().filename().string(), net::Sha256::OfFile(entry.path().string()));
    }
    // "alpha", "module" and "module 2": the replaced module stays in files although the new
    // catalog lists two files.
    EXPECT_EQ(files, 3u);
    auto parsed = net::Catalog::Parse(catalog, update::BootFolders());
    EXPECT_EQ(parsed.version(), "1.1");
    EXPECT_EQ(parsed.files().size(), 2u);
}

TEST_F(DeliveryTest, ReleaseRefusesFilesOutsideThePersistentFolders) {
    // One file in no folder, one a level too deep, and one in a folder of another name.
    for (const char* path : {"loose.txt", "AssetbundlesCache/deeper/a", "Other/a"}) {
        // The hash turns the path into a folder name without slashes. Each case gets its own
        // source folder, so a refusal can't come from the file of an earlier case.
        std::string src = dir_ + "/bad-" + std::to_string(std::hash<std::string>{}(path));
        WriteFile(src + "/" + path, "x");
        std::string output;
        EXPECT_EQ(RunCommand(Launch("aot-pack") + " release --from " + src + " --version 1 --key " +
                                 key_ + " --out " + dir_ + "/out",
                             &output),
                  1)
            << path;
        EXPECT_THAT(output, HasSubstr("is not a file directly inside")) << path;
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/out/catalog.json"));
    }
}

// A release is the whole persistent content: what it changes is printed, and leaving out a
// file of the release already in OUT is refused until the team says so.
TEST_F(DeliveryTest, ReleasePrintsItsChangeSetAndRefusesRemovalsUnlessAllowed) {
    const std::string www = dir_ + "/www";
    const std::string src = dir_ + "/team";
    // The text in extra goes straight after the output folder, so it has to start with a space.
    auto release = [&](const std::string& version, const std::string& extra) {
        std::string output;
        int status = RunCommand(Launch("aot-pack") + " release --from " + src + " --version " +
                                    version + " --key " + key_ + " --out " + www + extra,
                                &output);
        return std::pair(status, output);
    };
    WriteFile(src + "/AssetbundlesCache/resprefab_ui_login", "login");
    WriteFile(src + "/AssetbundlesCache/scenes_core", "scenes");
    auto [status, output] = release("1.1", "");
    ASSERT_EQ(status, 0) << output;
    EXPECT_THAT(output, HasSubstr("release 1.1 against no earlier release in " + www +
                                  ":\n"
                                  "  added    AssetbundlesCache/resprefab_ui_login  (5 bytes)\n"
                                  "  added    AssetbundlesCache/scenes_core  (6 bytes)\n"
                                  "  2 added, 0 changed, 0 removed\n"));

    // The README's mistake: the next release holds only the new module.
    std::filesystem::remove_all(src);
    // The source folder was emptied, so resprefab_ui_login is now absent and counts as removed,
    // while scenes_core grows from 6 to 8 bytes.
    WriteFile(src + "/HotUpdateDlls/Assembly-CSharp.dll", "module");
    WriteFile(src + "/AssetbundlesCache/scenes_core", "scenes 2");
    // Kept to show that the refused and the dry run leave the catalog untouched, and used further
    // down as the old side of diff.
    const std::string catalog11 = ReadFile(www + "/catalog.json");
    std::tie(status, output) = release("1.2", "");
    EXPECT_EQ(status, 1) << output;
    EXPECT_THAT(output, HasSubstr("  added    HotUpdateDlls/Assembly-CSharp.dll  (6 bytes)\n"
                                  "  changed  AssetbundlesCache/scenes_core  (6 -> 8 bytes)\n"
                                  "  removed  AssetbundlesCache/resprefab_ui_login  (5 bytes)\n"));
    EXPECT_THAT(output, HasSubstr("would remove 1 file that release 1.1 has"));
    EXPECT_EQ(ReadFile(www + "/catalog.json"), catalog11);

    // Removals are allowed here, so the run gets past the refusal and it is the dry run alone that
    // keeps it from publishing.
    std::tie(status, output) = release("1.2", " --allow-removals --dry-run");
    EXPECT_EQ(status, 0) << output;
    EXPECT_THAT(output, HasSubstr("dry run: nothing was published"));
    EXPECT_EQ(ReadFile(www + "/catalog.json"), catalog11);
    // The module's content is new in 1.2, so its absence shows that neither the refused run nor
    // the dry run wrote content files ahead of the catalog.
    EXPECT_FALSE(std::filesystem::exists(www + "/files/" + net::Sha256::OfBytes("module")));

    std::tie(status, output) = release("1.2", " --allow-removals");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(net::Catalog::Parse(ReadFile(www + "/catalog.json"), update::BootFolders()).version(),
              "1.2");

    // list and diff read catalogs from a file, a folder or the server.
    WriteFile(dir_ + "/old/catalog.json", catalog11);
    std::string listed;
    ASSERT_EQ(RunCommand(Launch("aot-pack") + " list " + www, &listed), 0) << listed;
    // 6 bytes of "module" and 8 of "scenes 2".
    EXPECT_THAT(listed, HasSubstr("release 1.2: 2 files, 14 bytes, catalog "));
    EXPECT_THAT(listed, HasSubstr("HotUpdateDlls/Assembly-CSharp.dll\t6\t" +
                                  net::Sha256::OfBytes("module") + "\n"));
    std::string fromServer;
    ASSERT_EQ(RunCommand(Launch("aot-pack") + " list " + nginx_->url(), &fromServer), 0)
        << fromServer;
    EXPECT_EQ(fromServer, listed);
    std::string diff;
    // The older catalog comes first and the newer second; swapped, added and removed would change
    // places.
    ASSERT_EQ(
        RunCommand(Launch("aot-pack") + " diff " + dir_ + "/old/catalog.json " + nginx_->url(),
                   &diff),
        0)
        << diff;
    EXPECT_EQ(diff,
              "release 1.2 against release 1.1:\n"
              "  added    HotUpdateDlls/Assembly-CSharp.dll  (6 bytes)\n"
              "  changed  AssetbundlesCache/scenes_core  (6 -> 8 bytes)\n"
              "  removed  AssetbundlesCache/resprefab_ui_login  (5 bytes)\n"
              "  1 added, 1 changed, 1 removed\n");
}

TEST_F(DeliveryTest, ReleaseWithTrustedKeysRefusesAModuleDevicesWouldRefuse) {
    const std::string src = dir_ + "/team";
    // Plain text has no module signature. The public key is given with --trusted-key, and the
    // release must stop before a catalog is written.
    WriteFile(src + "/HotUpdateDlls/Assembly-CSharp.dll", "not a signed module");
    std::string output;
    EXPECT_EQ(RunCommand(Launch("aot-pack") + " release --from " + src + " --version 1 --key " +
                             key_ + " --out " + dir_ + "/www --trusted-key " + key_ + ".pub",
                         &output),
              1);
    EXPECT_THAT(output, HasSubstr("HotUpdateDlls/Assembly-CSharp.dll: module image is not signed"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/www/catalog.json"));
}

}  // namespace

namespace {

// The release number grows by one from the catalog in OUT unless given, and never goes back.
TEST_F(DeliveryTest, ReleaseNumberFollowsTheCatalogInOut) {
    const std::string www = dir_ + "/www";
    // Reads the catalog from disk at each call, so it gives the number of the latest release
    // published.
    auto number = [&] {
        return net::Catalog::Parse(ReadFile(www + "/catalog.json"), update::BootFolders()).number();
    };
    Publish({{"AssetbundlesCache/a", "1"}}, "1.0");
    EXPECT_EQ(number(), 1u);
    Publish({{"AssetbundlesCache/a", "2"}}, "1.1");
    EXPECT_EQ(number(), 2u);

    WriteFile(dir_ + "/next/AssetbundlesCache/a", "3");
    std::string output;
    const std::string release = Launch("aot-pack") + " release --from " + dir_ +
                                "/next --version 1.2 --key " + key_ + " --out " + www;
    // An equal number is refused too. The failed run leaves the catalog at 2, so the next one may
    // jump to 10: numbers must rise but need not be consecutive.
    EXPECT_EQ(RunCommand(release + " --release 2", &output), 1);
    EXPECT_THAT(output, HasSubstr("--release 2 is not above release 2"));
    EXPECT_EQ(RunCommand(release + " --release 10", &output), 0) << output;
    EXPECT_EQ(number(), 10u);
    EXPECT_THAT(output, HasSubstr("number 10"));
}

// Each changed file gets a patch from its copy in each of the last releases, that turns that
// copy into exactly the new file; patches that would not save enough are left out.
TEST_F(DeliveryTest, ReleaseOffersPatchesFromTheLastReleasesThatRebuildTheFile) {
    const std::string www = dir_ + "/www";
    const std::string big = "AssetbundlesCache/big";
    // Each version gets its own source folder, so no file of an earlier release lingers in it. The
    // catalog is parsed after the command, giving the state that release left.
    auto release = [&](const Files& files, const std::string& version, const std::string& extra) {
        const std::string src = dir_ + "/src-" + version;
        for (const auto& [path, bytes] : files)
            WriteFile(src + "/" + path, bytes);
        std::string output;
        EXPECT_EQ(RunCommand(Launch("aot-pack") + " release --from " + src + " --version " +
                                 version + " --key " + key_ + " --out " + www + extra,
                             &output),
                  0)
            << output;
        return std::pair(
            net::Catalog::Parse(ReadFile(www + "/catalog.json"), update::BootFolders()), output);
    };
    // Takes the bytes by value and overwrites 2000 of them in place, so the length stays 200000
    // and the caller's copy is unchanged.
    auto changed = [](std::string bytes, std::size_t at, unsigned seed) {
        bytes.replace(at, 2000, RandomBytes(2000, seed));
        return bytes;
    };
    const std::string v1 = RandomBytes(200000, 1);
    const std::string v2 = changed(v1, 30000, 2);
    // v3 differs from v2 in 2000 bytes at 150000, and from v1 in 4000, as the change at 30000 is
    // still in it.
    const std::string v3 = changed(v2, 150000, 3);
    Files files = {{big, v1},
                   {"AssetbundlesCache/same", "same"},
                   {"AssetbundlesCache/other", RandomBytes(5000, 4)}};
    release(files, "1", "");
    files[big] = v2;
    release(files, "2", "");
    files[big] = v3;
    files["AssetbundlesCache/other"] = RandomBytes(5000, 5);  // nothing in common
    auto [catalog, output] = release(files, "3", "");
    // Two for big, from v2 and v1. The other file had the same bytes in releases 1 and 2, so it
    // counts as one patch left out, not two.
    EXPECT_THAT(output, HasSubstr("patches from the last 2 releases: 2 made"));
    EXPECT_THAT(output, HasSubstr("1 left out (more than 60 % of their file)"));

    const auto& patches = catalog.Find(big)->patches;
    ASSERT_EQ(patches.size(), 2u);
    const std::string bases[] = {v2, v1};  // newest first
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(patches[i].base, net::Sha256::OfBytes(bases[i]));
        const std::string patch = ReadFile(www + "/files/" + patches[i].sha256);
        EXPECT_EQ(net::Sha256::OfBytes(patch), patches[i].sha256);
        EXPECT_EQ(patch.size(), patches[i].size);
        EXPECT_TRUE(ApplyPatch(bases[i], patch) == v3);
        // Only the changed 2000 or 4000 bytes, and little besides.
        EXPECT_LT(patch.size(), 2000 * (i + 1) + 1000);
    }
    EXPECT_TRUE(catalog.Find("AssetbundlesCache/same")->patches.empty());
    EXPECT_TRUE(catalog.Find("AssetbundlesCache/other")->patches.empty());

    // --patches-from 1 takes the newest release only; a missing base is warned of and
    // skipped; a small --patch-max-share and --patches-from 0 leave every patch out.
    files[big] = changed(v3, 90000, 6);
    std::tie(catalog, output) = release(files, "4", " --patches-from 1");
    ASSERT_EQ(catalog.Find(big)->patches.size(), 1u);
    EXPECT_EQ(catalog.Find(big)->patches[0].base, net::Sha256::OfBytes(v3));
    EXPECT_TRUE(ApplyPatch(v3, ReadFile(www + "/files/" + catalog.Find(big)->patches[0].sha256)) ==
                files[big]);

    // Release 5 looks back at releases 4 and 3. With v3 gone from files, the base from release 4
    // is the one left, hence a single patch.
    std::filesystem::remove(www + "/files/" + net::Sha256::OfBytes(v3));
    files[big] = changed(files[big], 10000, 7);
    std::tie(catalog, output) = release(files, "5", "");
    EXPECT_THAT(output, HasSubstr(big + " of release 3 is not in"));
    ASSERT_EQ(catalog.Find(big)->patches.size(), 1u);
    EXPECT_NE(catalog.Find(big)->patches[0].base, net::Sha256::OfBytes(v3));

    files[big] = changed(files[big], 20000, 8);
    // 0.001 of 200000 bytes is 200, well below the 2000 new random bytes that a patch has to
    // carry.
    std::tie(catalog, output) = release(files, "6", " --patch-max-share 0.001");
    EXPECT_TRUE(catalog.Find(big)->patches.empty());
    EXPECT_THAT(output, HasSubstr("0 made"));
    files[big] = changed(files[big], 40000, 9);
    std::tie(catalog, output) = release(files, "7", " --patches-from 0");
    EXPECT_TRUE(catalog.Find(big)->patches.empty());
    // The key itself must be absent from the catalog text, not just hold an empty list.
    EXPECT_THAT(ReadFile(www + "/catalog.json"), Not(HasSubstr("patches")));
}

}  // namespace
