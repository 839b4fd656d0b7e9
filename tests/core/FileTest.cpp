#include "core/File.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/Error.h"

namespace {

class TempDir {
public:
    TempDir() : path_(std::filesystem::temp_directory_path() / ("core-file-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string operator/(std::string_view name) const { return (path_ / name).string(); }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

TEST(File, ExistenceIsFalseForPackageLocationsAndFolders) {
    TempDir dir;
    core::File::WriteAllBytes(dir / "a.txt", "x");
    EXPECT_TRUE(core::File::Exists(dir / "a.txt"));
    EXPECT_FALSE(core::File::Exists(dir.str()));
    EXPECT_TRUE(core::Directory::Exists(dir.str()));
    EXPECT_FALSE(core::File::Exists("file://" + (dir / "a.txt")));
    EXPECT_FALSE(core::Directory::Exists("jar:file://" + dir.str()));
    EXPECT_FALSE(core::File::Exists(""));
}

TEST(File, ReadAllLinesSplitsEveryLineEndAndDropsOnlyTheFinalOne) {
    struct Case { const char* text; std::vector<std::string> lines; };
    const Case cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"\n", {""}},
        {"", {}},
        {"a\r\n\r\n", {"a", ""}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        core::File::WriteAllBytes(dir / "lines.txt", c.text);
        EXPECT_EQ(core::File::ReadAllLines(dir / "lines.txt"), c.lines) << c.text;
    }
}

TEST(File, ReadingAMissingFileNamesIt) {
    try {
        core::File::ReadAllBytes("/nonexistent/x.bin");
        FAIL();
    } catch (const core::IoError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/x.bin"), std::string::npos);
    }
}

TEST(Path, CombineAndFileNames) {
    EXPECT_EQ(core::Path::Combine("a", "b"), "a/b");
    EXPECT_EQ(core::Path::Combine("a/", "b"), "a/b");
    EXPECT_EQ(core::Path::Combine("a", "AssetbundlesCache", "scenes_core"), "a/AssetbundlesCache/scenes_core");
    EXPECT_EQ(core::Path::Combine("jar:file:///x.apk!/assets", "f"), "jar:file:///x.apk!/assets/f");
    EXPECT_EQ(core::Path::GetFileNameWithoutExtension("dir/Assembly-CSharp.dll"), "Assembly-CSharp");
    EXPECT_EQ(core::Path::GetFileNameWithoutExtension("dir/a.dll.bytes"), "a.dll");
    EXPECT_EQ(core::Path::GetFileNameWithoutExtension("noext"), "noext");
}

}  // namespace
