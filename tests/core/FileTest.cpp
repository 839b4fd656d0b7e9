/*
 * Checks file reading, writing and existence tests, and path joining, against real files in a
 * temporary folder. The cases centre on inputs that plain system calls treat differently: package
 * locations, links, embedded zero characters, pipes and devices. A folder object creates the place
 * when a test starts and removes it with its content at the end, so each file test begins empty.
 * The path tests work on strings alone.
 */
#include "core/File.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/Error.h"

namespace {

// The process id keeps test programs that run at the same time apart. Within one process the path
// is the same each time, so only one TempDir may be alive at once: the first to be destroyed would
// delete the other's files.
class TempDir {
  public:
    TempDir()
        : path_(std::filesystem::temp_directory_path() /
                ("core-file-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    // The name must be relative, since joining an absolute path would replace the folder and lead
    // outside it.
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
    // The file is there, but with the scheme in front the string is a package location and not a
    // path, so it counts as absent.
    EXPECT_FALSE(core::File::Exists("file://" + (dir / "a.txt")));
    EXPECT_FALSE(core::Directory::Exists("jar:file://" + dir.str()));
    EXPECT_FALSE(core::File::Exists(""));
}

TEST(File, ReadAllLinesSplitsEveryLineEndAndDropsOnlyTheFinalOne) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    // "\r\n" is one line end, so "a\r\n\r\n" gives "a" and one empty line. A lone "\n" is one
    // empty line, while empty text has no lines.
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

TEST(File, ExistenceFollowsSymlinksToWhatTheyName) {
    TempDir dir;
    core::File::WriteAllBytes(dir / "target.txt", "x");
    std::filesystem::create_symlink(dir / "target.txt", dir / "link.txt");
    std::filesystem::create_directory_symlink(dir.str(), dir / "folder-link");
    std::filesystem::create_symlink(dir / "missing", dir / "dangling");
    EXPECT_TRUE(core::File::Exists(dir / "link.txt"));
    EXPECT_TRUE(core::Directory::Exists(dir / "folder-link"));
    EXPECT_FALSE(core::File::Exists(dir / "folder-link"));
    EXPECT_FALSE(core::File::Exists(dir / "dangling"));
    // A C call would stop at the zero character and find target.txt, so such a name has to be
    // turned down before it reaches the system.
    EXPECT_FALSE(core::File::Exists(std::string(dir / "target.txt") + std::string(1, '\0')));
    EXPECT_EQ(core::File::ReadAllText(dir / "link.txt"), "x");
}

// Each of these would block, read forever or read something else if it were opened blindly.
TEST(File, ReadingWhatIsNotARegularFileFailsAndNamesThePath) {
    TempDir dir;
    // Opening a pipe for reading waits for a writer, and none ever comes here; /dev/zero would
    // open but never end.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    const std::string paths[] = {"/nonexistent/x.bin", dir / "pipe", dir / "folder", "/dev/zero",
                                 std::string(dir / "a") + std::string(1, '\0') + "b"};
    for (const auto& path : paths) {
        try {
            core::File::ReadAllBytes(path);
            ADD_FAILURE() << "read " << path;
        } catch (const core::IoError& e) {
            // For the path with a zero character, only the part before it is looked for in the
            // message.
            EXPECT_NE(e.message().find(path.substr(0, path.find('\0'))), std::string::npos)
                << e.message();
        }
    }
}

TEST(File, ConcurrentWritesOfOneFileLeaveOneWholeContent) {
    TempDir dir;
    const std::string target = dir / "shared.bin";
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and outlives them, as they are joined below.
        writers.emplace_back([&, t] {
            const std::string content(4096, static_cast<char>('a' + t));
            for (int k = 0; k < 50; ++k) {
                try {
                    core::File::WriteAllBytes(target, content);
                } catch (const core::IoError&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string text = core::File::ReadAllText(target);
    ASSERT_EQ(text.size(), 4096u);
    // Each writer uses a single letter, so a mix of two writes would show as a character that
    // differs from the first.
    EXPECT_EQ(text, std::string(4096, text[0]));
    // The one entry is the target itself; any helper file left by the 400 writes would add to the
    // count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.str()), {}),
              1);  // no leftovers
}

TEST(Path, CombineAndFileNames) {
    EXPECT_EQ(core::Path::Combine("a", "b"), "a/b");
    EXPECT_EQ(core::Path::Combine("a/", "b"), "a/b");
    EXPECT_EQ(core::Path::Combine("a", "AssetbundlesCache", "scenes_core"),
              "a/AssetbundlesCache/scenes_core");
    EXPECT_EQ(core::Path::Combine("jar:file:///x.apk!/assets", "f"), "jar:file:///x.apk!/assets/f");
    EXPECT_EQ(core::Path::GetFileNameWithoutExtension("dir/Assembly-CSharp.dll"),
              "Assembly-CSharp");
    // Only the last extension is dropped, so a double one keeps its first part.
    EXPECT_EQ(core::Path::GetFileNameWithoutExtension("dir/a.dll.bytes"), "a.dll");
    EXPECT_EQ(core::Path::GetFileNameWithoutExtension("noext"), "noext");
}

}  // namespace
