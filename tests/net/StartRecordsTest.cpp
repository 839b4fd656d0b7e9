// Start records and the rollback of a release that does not reach its main scene.
#include <gmock/gmock.h>

#include "DeliveryFixture.h"
#include "engine/LogCapture.h"
#include "net/StartRecords.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const Files kOld = {{"AssetbundlesCache/scenes_core", RandomBytes(4000, 11)},
                    {"AssetbundlesCache/resprefab_ui", RandomBytes(3000, 12)}};
const Files kNew = {{"AssetbundlesCache/scenes_core", RandomBytes(4100, 13)},
                    {"HotUpdateDlls/Assembly-CSharp.dll", RandomBytes(3000, 14)},
                    {"AssetbundlesCache/resprefab_ui", RandomBytes(3000, 12)}};

class StartRecordsTest : public DeliveryTest {
  public:
    void Install(const Files& files, const std::string& version) {
        Publish(files, version);
        auto result = Check();
        ASSERT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
    }
};

TEST_F(StartRecordsTest, NewReleaseThatFailsTwiceIsRolledBackToThePreviousOne) {
    net::StartRecords starts(persistent_, update::BootFolders());
    Install(kOld, "1.0");
    EXPECT_EQ(starts.Begin(), std::nullopt);
    starts.Reached();
    Install(kNew, "2.0");
    engine::LogCapture log;
    EXPECT_EQ(starts.Begin(), std::nullopt);  // start 1 of 2.0: never reaches
    EXPECT_EQ(starts.Begin(), std::nullopt);  // start 2: the first failure counted
    EXPECT_EQ(PersistentFiles(persistent_), Digests(kNew));
    EXPECT_EQ(starts.Begin(), "2.0");  // the second failure: this start boots 1.0
    EXPECT_EQ(PersistentFiles(persistent_), Digests(kOld));
    EXPECT_THAT(log.texts(engine::LogChannel::Warning),
                ElementsAre("[HotUpdate] Release 2.0 did not reach its main scene in 2 starts; "
                            "rolled back to release 1.0"));
    starts.Reached();

    // Reported once, and 2.0, still published, is not installed again.
    auto result = Check();
    EXPECT_EQ(result.outcome, net::UpdateOutcome::UpToDate) << result.error;
    EXPECT_EQ(result.rolledBack, "2.0");
    EXPECT_EQ(result.version, "1.0");
    result = Check();
    EXPECT_EQ(result.rolledBack, std::nullopt);
    EXPECT_EQ(PersistentFiles(persistent_), Digests(kOld));
}

TEST_F(StartRecordsTest, FirstReleaseThatFailsIsRolledBackToThePackagesOwnContent) {
    net::StartRecords starts(persistent_, update::BootFolders());
    Install(kNew, "2.0");
    engine::LogCapture log;
    starts.Begin();
    starts.Begin();
    EXPECT_EQ(starts.Begin(), "2.0");
    EXPECT_TRUE(PersistentFiles(persistent_).empty());
    EXPECT_THAT(log.texts(engine::LogChannel::Warning),
                ElementsAre(HasSubstr("rolled back to the package's own content")));
    // Nothing left to roll back to: later failures change nothing.
    starts.Begin();
    EXPECT_EQ(starts.Begin(), std::nullopt);
}

TEST_F(StartRecordsTest, ReleaseThatReachedItsMainSceneOnceIsNeverRolledBack) {
    net::StartRecords starts(persistent_, update::BootFolders());
    Install(kOld, "1.0");
    Install(kNew, "2.0");
    starts.Begin();
    starts.Reached();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(starts.Begin(), std::nullopt);
    EXPECT_EQ(PersistentFiles(persistent_), Digests(kNew));
}

TEST_F(StartRecordsTest, ReachingTheMainSceneConfirmsTheReleaseThatStartBeganWith) {
    Install(kOld, "1.0");
    net::StartRecords starts(persistent_, update::BootFolders());
    starts.Begin();
    Install(kNew, "2.0");  // the game's check installs while the start runs
    starts.Reached();      // 1.0 reached its main scene; 2.0 has not booted yet
    net::StartRecords next(persistent_, update::BootFolders());
    next.Begin();
    next.Begin();
    EXPECT_EQ(next.Begin(), "2.0");
}

TEST_F(StartRecordsTest, StartCutShortDuringAnUpdateIsNoFailedStart) {
    net::StartRecords starts(persistent_, update::BootFolders());
    Install(kOld, "1.0");
    Install(kNew, "2.0");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(starts.Begin(), std::nullopt);
        starts.UpdateBegins();  // killed while downloading
    }
    EXPECT_EQ(starts.Begin(), std::nullopt);  // the first start that counts
    EXPECT_EQ(starts.Begin(), std::nullopt);
    EXPECT_EQ(starts.Begin(), "2.0");
}

}  // namespace
