// aot-pack release: the files it publishes, what a second release into the same folder
// changes, and the layouts it refuses.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <tuple>

#include "DeliveryFixture.h"
#include "net/Sha256.h"

namespace {

using ::testing::HasSubstr;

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
    for (const auto& text : {firstCatalog, catalog})
        EXPECT_TRUE(
            std::filesystem::exists(www + "/signatures/" + net::Sha256::OfBytes(text) + ".sig"));
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(www + "/files")) {
        ++files;
        EXPECT_EQ(entry.path().filename().string(), net::Sha256::OfFile(entry.path().string()));
    }
    EXPECT_EQ(files, 3u);
    auto parsed = net::Catalog::Parse(catalog, update::BootFolders());
    EXPECT_EQ(parsed.version(), "1.1");
    EXPECT_EQ(parsed.files().size(), 2u);
}

TEST_F(DeliveryTest, ReleaseRefusesFilesOutsideThePersistentFolders) {
    for (const char* path : {"loose.txt", "AssetbundlesCache/deeper/a", "Other/a"}) {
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
    WriteFile(src + "/HotUpdateDlls/Assembly-CSharp.dll", "module");
    WriteFile(src + "/AssetbundlesCache/scenes_core", "scenes 2");
    const std::string catalog11 = ReadFile(www + "/catalog.json");
    std::tie(status, output) = release("1.2", "");
    EXPECT_EQ(status, 1) << output;
    EXPECT_THAT(output, HasSubstr("  added    HotUpdateDlls/Assembly-CSharp.dll  (6 bytes)\n"
                                  "  changed  AssetbundlesCache/scenes_core  (6 -> 8 bytes)\n"
                                  "  removed  AssetbundlesCache/resprefab_ui_login  (5 bytes)\n"));
    EXPECT_THAT(output, HasSubstr("would remove 1 file that release 1.1 has"));
    EXPECT_EQ(ReadFile(www + "/catalog.json"), catalog11);

    std::tie(status, output) = release("1.2", " --allow-removals --dry-run");
    EXPECT_EQ(status, 0) << output;
    EXPECT_THAT(output, HasSubstr("dry run: nothing was published"));
    EXPECT_EQ(ReadFile(www + "/catalog.json"), catalog11);
    EXPECT_FALSE(std::filesystem::exists(www + "/files/" + net::Sha256::OfBytes("module")));

    std::tie(status, output) = release("1.2", " --allow-removals");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(net::Catalog::Parse(ReadFile(www + "/catalog.json"), update::BootFolders()).version(),
              "1.2");

    // list and diff read catalogs from a file, a folder or the server.
    WriteFile(dir_ + "/old/catalog.json", catalog11);
    std::string listed;
    ASSERT_EQ(RunCommand(Launch("aot-pack") + " list " + www, &listed), 0) << listed;
    EXPECT_THAT(listed, HasSubstr("release 1.2: 2 files, 14 bytes, catalog "));
    EXPECT_THAT(listed, HasSubstr("HotUpdateDlls/Assembly-CSharp.dll\t6\t" +
                                  net::Sha256::OfBytes("module") + "\n"));
    std::string fromServer;
    ASSERT_EQ(RunCommand(Launch("aot-pack") + " list " + nginx_->url(), &fromServer), 0)
        << fromServer;
    EXPECT_EQ(fromServer, listed);
    std::string diff;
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
    EXPECT_EQ(RunCommand(release + " --release 2", &output), 1);
    EXPECT_THAT(output, HasSubstr("--release 2 is not above release 2"));
    EXPECT_EQ(RunCommand(release + " --release 10", &output), 0) << output;
    EXPECT_EQ(number(), 10u);
    EXPECT_THAT(output, HasSubstr("number 10"));
}

}  // namespace
