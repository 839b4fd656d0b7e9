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
