// The mapping read and parsed ahead: taken once while its package is unchanged, never kept
// when the read fails or the package changes, and a no-op once a load has asked first.
#include "AOTBootstrap/bundles/PreparedMapping.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "pipeline/ZipWriter.h"

namespace aot {
namespace {

namespace fs = std::filesystem;

class PreparedMappingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("prepared-mapping-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        WriteApk("ui/panel|resprefab_ui|Prefabs/Panel.prefab\nhero|resprefab_hero|H.prefab\n");
    }
    void TearDown() override {
        PreparedMapping::Instance().Clear();
        fs::remove_all(dir_);
    }
    void WriteApk(const std::string& mapping) {
        pipeline::ZipWriter apk((dir_ / "game.apk").string());
        apk.AddBytes("assets/HybridCLRPrefabMapping.txt", mapping,
                     pipeline::ZipWriter::Method::Deflate);
        apk.Commit();
    }
    std::string Location(const std::string& entry = "HybridCLRPrefabMapping.txt") const {
        return "jar:file://" + (dir_ / "game.apk").string() + "!/assets/" + entry;
    }
    fs::path dir_;
};

TEST_F(PreparedMappingTest, APreparedMappingIsTakenOnceWithItsEntries) {
    auto& prepared = PreparedMapping::Instance();
    prepared.Prepare(Location(), 1 << 20);
    auto parsed = prepared.Take(Location());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->count, 2u);
    ASSERT_TRUE(parsed->map.Find("ui/panel"));
    EXPECT_EQ(parsed->map.Find("ui/panel")->bundle, "resprefab_ui");
    EXPECT_FALSE(prepared.Take(Location())) << "taken twice";
}

TEST_F(PreparedMappingTest, NothingIsKeptThatTheLoadMustReadOrReportItself) {
    auto& prepared = PreparedMapping::Instance();
    struct Case {
        const char* what;
        std::string location;
        std::uint64_t limit;
    };
    const Case cases[] = {
        {"a missing entry", Location("Nothing.txt"), 1 << 20},
        {"past the limit", Location(), 8},
        {"not in a package", (dir_ / "HybridCLRPrefabMapping.txt").string(), 1 << 20},
    };
    for (const Case& c : cases) {
        prepared.Prepare(c.location, c.limit);
        EXPECT_FALSE(prepared.Take(c.location)) << c.what;
        prepared.Clear();
    }
    prepared.Prepare(Location(), 1 << 20);
    EXPECT_FALSE(prepared.Take(Location("Other.txt"))) << "another location";
}

TEST_F(PreparedMappingTest, AChangedPackageOrAnEarlierTakeLeavesTheLoadToReadItNow) {
    auto& prepared = PreparedMapping::Instance();
    prepared.Prepare(Location(), 1 << 20);
    WriteApk("ui/panel|resprefab_other|Prefabs/Panel.prefab\n");
    EXPECT_FALSE(prepared.Take(Location())) << "the package was replaced since the read";
    prepared.Clear();

    EXPECT_FALSE(prepared.Take(Location()));
    prepared.Prepare(Location(), 1 << 20);  // after the load asked: nothing to keep for
    EXPECT_FALSE(prepared.Take(Location()));
    prepared.Clear();
    prepared.Prepare(Location(), 1 << 20);
    EXPECT_TRUE(prepared.Take(Location())) << "a Clear starts over";
}

}  // namespace
}  // namespace aot
