// Symbolic links planted below the persistent folder: the delivery refuses each with a warning
// naming it, writes nothing where it points, keeps the old release, and installs the next one
// whole once the link is gone. The persistent folder itself may be a link.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "DeliveryFixture.h"
#include "engine/LogCapture.h"
#include "net/ReleaseStore.h"

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

// Runs deliveries over a device folder that holds symbolic links and checks both the verdict and
// the disk. Fresh leaves release 1 installed and release 2 waiting, Plant swaps an entry for a
// link, and Unplant swaps it back, so a case calls them in that order. Tree snapshots the link
// targets before and after a check, so a file written, changed or deleted there shows up as a
// difference. The last test makes the persistent folder itself the link, which must not be
// refused.
const Files kRelease1 = {{"AssetbundlesCache/scenes_core", RandomBytes(4000, 31)},
                         {"AssetbundlesCache/resprefab_ui", RandomBytes(3000, 32)},
                         {"HotUpdateDlls/Game.dll.bytes", RandomBytes(2000, 33)}};
const Files kRelease2 = {{"AssetbundlesCache/scenes_core", RandomBytes(14100, 34)},
                         {"AssetbundlesCache/resprefab_ui", RandomBytes(3000, 32)},
                         {"HotUpdateDlls/Game.dll.bytes", RandomBytes(2100, 35)}};

// Everything below `root` as path -> bytes (links as "-> target"), never following a link.
Files Tree(const fs::path& root) {
    Files files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        std::string path = fs::relative(it->path(), root).string();
        // Asked before is_regular_file, which follows links: a link to a file would otherwise be
        // read as that file.
        if (it->is_symlink())
            files[path] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            files[path] = ReadFile(it->path());
        else
            files[path + "/"] = "";
    }
    return files;
}

class SymlinkTest : public DeliveryTest {
  public:
    void SetUp() override {
        DeliveryTest::SetUp();
        outside_ = dir_ + "/outside";
        aside_ = dir_ + "/aside";
        // What a link points to: a folder with a file of a release's name, and a lone file.
        WriteFile(outside_ + "/scenes_core", "outside's own scenes_core");
        WriteFile(outside_ + "/release.json", "outside's own record");
        WriteFile(dir_ + "/outside-file/scenes_core", "an outside file");
    }

    // Release 1 installed, release 2 on the server.
    void Fresh() {
        // Each case starts from nothing: the record of the release installed by the case before
        // goes with persistent_. remove_all deletes a leftover link itself, not what it points to.
        fs::remove_all(persistent_);
        fs::remove_all(aside_);
        fs::remove_all(dir_ + "/www");
        fs::create_directories(dir_ + "/www");
        Publish(kRelease1, "1.0");
        auto result = Check();
        ASSERT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
        Publish(kRelease2, "2.0");
    }

    // Moves what is at `path` (below the persistent folder) aside and puts a link there.
    void Plant(const std::string& path, const std::string& target) {
        fs::path at = fs::path(persistent_) / path;
        // symlink_status looks at the entry itself, so a dangling link counts as present too.
        // Where nothing stands at the path, as with staging after an install, only the link is
        // made.
        if (fs::exists(fs::symlink_status(at))) {
            fs::create_directories(aside_);
            // The move also frees the path, since create_symlink fails on an existing one. Only
            // the last path part is kept, so AssetbundlesCache/scenes_core waits as scenes_core in
            // aside_.
            fs::rename(at, aside_ + "/" + at.filename().string());
        }
        fs::create_symlink(target, at);
    }
    // Removes the link and puts back what was there.
    void Unplant(const std::string& path) {
        fs::path at = fs::path(persistent_) / path;
        // The check must have left the link in place; remove then deletes the link and not its
        // target.
        ASSERT_TRUE(fs::is_symlink(at)) << path << " is no longer a link";
        fs::remove(at);
        fs::path kept = fs::path(aside_) / at.filename();
        if (fs::exists(fs::symlink_status(kept)))
            fs::rename(kept, at);
    }

    std::string outside_;
    std::string aside_;
};

TEST_F(SymlinkTest, LinkBelowThePersistentFolderIsRefusedAndNothingIsWrittenWhereItPoints) {
    struct Case {
        const char* name;
        std::string link;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"release folder", "AssetbundlesCache", outside_},
        {"state folder", "HotUpdateState", outside_},
        {"file in a release folder", "AssetbundlesCache/scenes_core",
         dir_ + "/outside-file/scenes_core"},
        {"staging folder", "HotUpdateState/staging", outside_},
        {"next backup folder", "HotUpdateState/backup-2", outside_},
        {"previous backup folder", "HotUpdateState/backup-1", outside_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        const Files outsideBefore = Tree(dir_ + "/outside");
        const Files fileBefore = Tree(dir_ + "/outside-file");
        Plant(c.link, c.target);
        engine::LogCapture log;
        auto result = Check();
        // The refusal must name the link, not a file reached through it: for AssetbundlesCache
        // that is the folder's path, though the release's files lie below it.
        std::string linkPath = persistent_ + "/" + c.link;
        EXPECT_EQ(result.outcome, net::UpdateOutcome::Failed);
        EXPECT_THAT(result.error, HasSubstr(linkPath + " is a symbolic link"));
        EXPECT_THAT(log.texts(engine::LogChannel::Warning),
                    Contains(HasSubstr("[HotUpdate] Refused " + linkPath)));
        EXPECT_EQ(Tree(dir_ + "/outside"), outsideBefore);
        EXPECT_EQ(Tree(dir_ + "/outside-file"), fileBefore);

        Unplant(c.link);
        // Compared only after Unplant, as the entry moved aside can be part of release 1.
        EXPECT_EQ(PersistentFiles(persistent_), Digests(kRelease1));
        EXPECT_EQ(net::ReleaseStore(persistent_, update::BootFolders()).State().InstalledVersion(),
                  "1.0");
        // The server still offers 2.0, so this shows that a refusal leaves nothing behind that
        // blocks the next check.
        result = Check();
        EXPECT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
        EXPECT_EQ(result.version, "2.0");
        EXPECT_EQ(PersistentFiles(persistent_), Digests(kRelease2));
    }
}

TEST_F(SymlinkTest, LinkLeftInsideTheStagingFolderIsRemovedWithItAndNeverEntered) {
    Fresh();
    fs::create_directories(StatePath("staging"));
    // Here staging is a real folder with a link inside, so it is cleared rather than refused; a
    // removal that followed the link would empty outside_.
    fs::create_symlink(outside_, StatePath("staging/planted"));
    const Files before = Tree(outside_);
    auto result = Check();
    ASSERT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
    EXPECT_FALSE(fs::exists(fs::symlink_status(StatePath("staging"))));
    EXPECT_EQ(Tree(outside_), before);
    EXPECT_EQ(PersistentFiles(persistent_), Digests(kRelease2));
}

TEST_F(SymlinkTest, PersistentFolderThatIsItselfALinkTakesReleases) {
    std::string real = dir_ + "/device-storage";
    fs::create_directories(real);
    fs::remove_all(persistent_);
    fs::create_symlink(real, persistent_);
    Publish(kRelease1, "1.0");
    auto result = Check();
    ASSERT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
    Publish(kRelease2, "2.0");
    result = Check();
    ASSERT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
    EXPECT_TRUE(fs::is_symlink(persistent_));
    // Read through the real folder, to show that the files landed there.
    EXPECT_EQ(PersistentFiles(real), Digests(kRelease2));
    // RollBack returns the version it leaves, 2.0, while the files go back to release 1.
    EXPECT_EQ(net::ReleaseStore(persistent_, update::BootFolders()).RollBack(), "2.0");
    EXPECT_EQ(PersistentFiles(real), Digests(kRelease1));
}

}  // namespace
