// Start records and the rollback of a release that does not reach its main scene.
#include <gmock/gmock.h>

#include "DeliveryFixture.h"
#include "engine/LogCapture.h"
#include "net/ReleaseStore.h"
#include "net/StartRecords.h"
#include "update/BootFolders.h"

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
    std::string InstalledId() const {
        return net::ReleaseStore(persistent_, update::BootFolders()).State().InstalledId();
    }
};

TEST_F(StartRecordsTest, NewReleaseThatFailsTwiceIsRolledBackToThePreviousOne) {
    net::StartRecords starts(persistent_, update::BootFolders());
    Install(kOld, "1.0");
    EXPECT_EQ(starts.Begin(), std::nullopt);
    starts.Reached();
    Install(kNew, "2.0");
    engine::LogCapture log;
    EXPECT_EQ(starts.Begin(), std::nullopt);  // start 1 of 2.0: its boot stops
    starts.Stopped();
    EXPECT_EQ(starts.Begin(), std::nullopt);  // start 2: the first failure counted
    EXPECT_TRUE(starts.PreviousStartFailed());
    starts.Stopped();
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
    for (int i = 0; i < 2; ++i) {
        starts.Begin();
        starts.Stopped();
    }
    EXPECT_EQ(starts.Begin(), "2.0");
    EXPECT_TRUE(PersistentFiles(persistent_).empty());
    EXPECT_THAT(log.texts(engine::LogChannel::Warning),
                ElementsAre(HasSubstr("rolled back to the package's own content")));
    // Nothing left to roll back to: later failures change nothing.
    starts.Stopped();
    starts.Begin();
    starts.Stopped();
    EXPECT_EQ(starts.Begin(), std::nullopt);
}

TEST_F(StartRecordsTest, ReleaseThatReachedItsMainSceneOnceIsNeverRolledBack) {
    net::StartRecords starts(persistent_, update::BootFolders());
    Install(kOld, "1.0");
    Install(kNew, "2.0");
    starts.Begin();
    starts.Reached();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(starts.Begin(), std::nullopt);
        starts.Stopped();
    }
    EXPECT_EQ(PersistentFiles(persistent_), Digests(kNew));
}

TEST_F(StartRecordsTest, ReachingTheMainSceneConfirmsTheReleaseThatStartBeganWith) {
    Install(kOld, "1.0");
    net::StartRecords starts(persistent_, update::BootFolders());
    starts.Begin();
    Install(kNew, "2.0");  // the game's check installs while the start runs
    starts.Reached();      // 1.0 reached its main scene; 2.0 has not booted yet
    net::StartRecords next(persistent_, update::BootFolders());
    for (int i = 0; i < 2; ++i) {
        next.Begin();
        next.Stopped();
    }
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
    starts.Stopped();
    EXPECT_EQ(starts.Begin(), std::nullopt);
    starts.Stopped();
    EXPECT_EQ(starts.Begin(), "2.0");
}

// How each end of an unconfirmed release's start is judged. Ends: k an outside kill (no record),
// s a recorded stop, c a crash record, u a kill inside an update. `failed` has one letter per end:
// whether the start after it saw it count as failed ('F') or not ('.'); `rolledBackAfter` is
// the number of ends after which the next start rolls 2.0 back (0: never).
struct EndsCase {
    const char* ends;
    const char* failed;
    int rolledBackAfter;
};

void PrintTo(const EndsCase& c, std::ostream* out) {
    *out << '"' << c.ends << '"';
}

class StartRecordsEndsTest : public StartRecordsTest,
                             public ::testing::WithParamInterface<EndsCase> {};

TEST_P(StartRecordsEndsTest, EndsCountAsFailedStartsByWhetherTheyLeftARecord) {
    const EndsCase& c = GetParam();
    net::StartRecords starts(persistent_, update::BootFolders());
    Install(kOld, "1.0");
    starts.Begin();
    starts.Reached();
    Install(kNew, "2.0");
    const std::string crashRecord = starts.CrashRecordPath();
    std::string failed;
    int rolledBackAfter = 0;
    starts.Begin();
    for (int end = 1; c.ends[end - 1]; ++end) {
        switch (c.ends[end - 1]) {
            case 's':
                starts.Stopped();
                break;
            case 'c':
                WriteFile(crashRecord, "signal 11\n");
                break;
            case 'u':
                starts.UpdateBegins();
                break;
        }
        auto rolledBack = starts.Begin();
        failed += starts.PreviousStartFailed() ? 'F' : '.';
        EXPECT_FALSE(std::filesystem::exists(crashRecord));  // read once
        if (rolledBack && !rolledBackAfter)
            rolledBackAfter = end;
    }
    EXPECT_EQ(failed, c.failed) << c.ends;
    EXPECT_EQ(rolledBackAfter, c.rolledBackAfter) << c.ends;
    EXPECT_EQ(PersistentFiles(persistent_), Digests(rolledBackAfter ? kOld : kNew)) << c.ends;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, StartRecordsEndsTest,
    ::testing::Values(EndsCase{"kk", "..", 0},  // two outside kills leave the release
                      EndsCase{"kkk", "..F", 0},
                      EndsCase{"kkkk", "..FF", 4},  // from the third on, each counts
                      EndsCase{"ss", "FF", 2}, EndsCase{"cc", "FF", 2}, EndsCase{"sc", "FF", 2},
                      // A recorded failure ends the row of kills and counts once.
                      EndsCase{"kksk", "..F.", 0}, EndsCase{"kkskks", "..F..F", 6},
                      // Kills inside an update neither count nor end the row.
                      EndsCase{"kukk", "...F", 0}, EndsCase{"uuus", "...F", 0}));

TEST_F(StartRecordsTest, CrashAfterTheMainSceneAndStopWithoutAStartCountNothing) {
    net::StartRecords starts(persistent_, update::BootFolders());
    Install(kNew, "2.0");
    starts.Stopped();  // no start begun: nothing to record
    for (int i = 0; i < 3; ++i) {
        starts.Begin();
        starts.Reached();
        starts.Stopped();  // after the main scene: the start reached it
        WriteFile(starts.CrashRecordPath(), "signal 6\n");
    }
    EXPECT_EQ(starts.Begin(), std::nullopt);
    EXPECT_FALSE(starts.PreviousStartFailed());
    EXPECT_EQ(PersistentFiles(persistent_), Digests(kNew));
}

TEST_F(StartRecordsTest, RecordWithoutTheNewerFieldsReadsAsOneWithNoRecordedFailure) {
    net::StartRecords starts(persistent_, update::BootFolders());
    Install(kNew, "2.0");
    // As the player wrote it before stops and unrecorded ends were kept: one failure counted.
    WriteFile(persistent_ + "/HotUpdateState/starts.json",
              R"({"release":")" + InstalledId() +
                  R"(","begun":true,"updating":false,"confirmed":false,"failures":1})");
    EXPECT_EQ(starts.Begin(), std::nullopt);  // the begun start: an end with no record
    EXPECT_FALSE(starts.PreviousStartFailed());
    starts.Stopped();
    EXPECT_EQ(starts.Begin(), "2.0");  // the kept failure and this one
}

TEST(StartRecordParseTest, DamagedOrForeignTextReadsAsNoRecordAndCountsAreClamped) {
    using net::detail::ParseStartRecord;
    using net::detail::StartRecord;
    const StartRecord none;
    for (const char* text : {"", "{", "[]", "null", "7", R"("release")", "{\"release\":1}x"})
        EXPECT_EQ(ParseStartRecord(text), none) << text;
    struct Case {
        const char* text;
        StartRecord record;
    };
    const Case cases[] = {
        {R"({"release":5,"begun":"yes","failures":"2","stopped":1})", none},
        {R"({"release":"r","failures":-4,"unrecorded":1e300})", {.release = "r"}},
        {R"({"failures":18446744073709551615,"unrecorded":3000000000})",
         {"", false, false, false, net::detail::kMaxCount, false, net::detail::kMaxCount}},
        {R"({"release":"r","begun":true,"stopped":true,"unrecorded":2,"extra":[1]})",
         {.release = "r", .begun = true, .stopped = true, .unrecorded = 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseStartRecord(c.text), c.record) << c.text;
    const StartRecord full{"2.0@abc", true, true, true, 2, true, 3};
    EXPECT_EQ(ParseStartRecord(net::detail::FormatStartRecord(full)), full);
}

}  // namespace
