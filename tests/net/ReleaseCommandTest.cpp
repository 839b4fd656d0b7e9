// aot-pack release: the files it publishes, what a second release into the same folder
// changes, and the layouts it refuses.
#include <gmock/gmock.h>
#include <sys/stat.h>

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
    auto parsed = net::Catalog::Parse(catalog, BootFolders());
    EXPECT_EQ(parsed.version(), "1.1");
    EXPECT_EQ(parsed.files().size(), 2u);
}

TEST_F(DeliveryTest, ReleaseRefusesFilesOutsideThePersistentFolders) {
    for (const char* path : {"loose.txt", "AssetbundlesCache/deeper/a", "Other/a"}) {
        std::string src = dir_ + "/bad-" + std::to_string(std::hash<std::string>{}(path));
        WriteFile(src + "/" + path, "x");
        std::string output;
        EXPECT_EQ(RunCommand(Bin("aot-pack") + " release --from " + src + " --version 1 --key " +
                                 key_ + " --out " + dir_ + "/out",
                             &output),
                  1)
            << path;
        EXPECT_THAT(output, HasSubstr("is not a file directly inside")) << path;
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/out/catalog.json"));
    }
}

}  // namespace

namespace {

// The release number grows by one from the catalog in OUT unless given, and never goes back.
TEST_F(DeliveryTest, ReleaseNumberFollowsTheCatalogInOut) {
    const std::string www = dir_ + "/www";
    auto number = [&] {
        return net::Catalog::Parse(ReadFile(www + "/catalog.json"), BootFolders()).number();
    };
    Publish({{"AssetbundlesCache/a", "1"}}, "1.0");
    EXPECT_EQ(number(), 1u);
    Publish({{"AssetbundlesCache/a", "2"}}, "1.1");
    EXPECT_EQ(number(), 2u);

    WriteFile(dir_ + "/next/AssetbundlesCache/a", "3");
    std::string output;
    const std::string release = Bin("aot-pack") + " release --from " + dir_ +
                                "/next --version 1.2 --key " + key_ + " --out " + www;
    EXPECT_EQ(RunCommand(release + " --release 2", &output), 1);
    EXPECT_THAT(output, HasSubstr("--release 2 is not above release 2"));
    EXPECT_EQ(RunCommand(release + " --release 10", &output), 0) << output;
    EXPECT_EQ(number(), 10u);
    EXPECT_THAT(output, HasSubstr("number 10"));
}

}  // namespace
