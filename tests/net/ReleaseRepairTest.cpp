// Installed files checked against the release record and repaired from nginx by their hash, or
// the release rolled back; staged files hashed again before they are installed.
#include <gmock/gmock.h>

#include <optional>

#include "DeliveryFixture.h"
#include "engine/LogCapture.h"
#include "net/ReleaseCheck.h"
#include "net/ReleaseStore.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using Kind = net::ReleaseCheckOutcome::Kind;

const Files kOld = {
    {"AssetbundlesCache/scenes_core", RandomBytes(200 * 1024, 11)},
    {"AssetbundlesCache/resprefab_ui", RandomBytes(30 * 1024, 12)},
    {"HotUpdateDlls/Assembly-CSharp.dll", RandomBytes(60 * 1024, 13)},
};

// Replaces two files, keeps one, adds two with the same content.
Files NewRelease() {
    Files files = kOld;
    files["AssetbundlesCache/scenes_core"] = RandomBytes(210 * 1024, 21);
    files["HotUpdateDlls/Assembly-CSharp.dll"] = RandomBytes(64 * 1024, 22);
    files["AssetbundlesCache/resprefab_a"] = RandomBytes(5000, 23);
    files["AssetbundlesCache/resprefab_b"] = RandomBytes(5000, 23);
    return files;
}

void FlipByte(const std::string& path) {
    std::string bytes = ReadFile(path);
    bytes[bytes.size() / 3] ^= 0x20;
    WriteFile(path, bytes);
}

std::vector<std::string> FetchedFiles(const NginxServer& nginx) {
    std::vector<std::string> shas;
    for (const auto& r : nginx.Requests())
        if (r.uri.starts_with("/files/"))
            shas.push_back(r.uri.substr(7));
    return shas;
}

class ReleaseRepairTest : public DeliveryTest {
  public:
    // 1.0 then 2.0 installed; the check of 2.0's first start is done.
    void InstallBoth() {
        Publish(kOld, "1.0");
        ASSERT_EQ(Check().outcome, net::UpdateOutcome::Installed);
        Publish(NewRelease(), "2.0");
        ASSERT_EQ(Check().outcome, net::UpdateOutcome::Installed);
        net::ReleaseCheck check(persistent_, update::BootFolders());
        EXPECT_TRUE(check.Due(false));
        EXPECT_EQ(check.Run(nginx_->url()).kind, Kind::Intact);
        EXPECT_FALSE(check.Due(false));
        EXPECT_TRUE(check.Due(true));
    }
    std::string Live(const std::string& path) const { return persistent_ + "/" + path; }
};

// Each way a file goes bad is fetched again by its hash, and only that file; the backup of 1.0
// stays whole, so a rollback afterwards restores 1.0 and nothing of 2.0.
TEST_F(ReleaseRepairTest, DamagedFilesAreFetchedAgainByHashAndTheBackupStaysWhole) {
    const Files next = NewRelease();
    struct Case {
        const char* what;
        std::vector<std::string> paths;
        std::function<void(const std::string&)> damage;
    };
    const std::vector<Case> cases = {
        {"a flipped byte", {"HotUpdateDlls/Assembly-CSharp.dll"}, FlipByte},
        {"a truncated file",
         {"AssetbundlesCache/scenes_core"},
         [](const std::string& path) { std::filesystem::resize_file(path, 100); }},
        {"a deleted file",
         {"AssetbundlesCache/resprefab_ui"},
         [](const std::string& path) { std::filesystem::remove(path); }},
        // Installed as two links of one file: replaced, so each is its own damaged copy.
        {"two files of one content",
         {"AssetbundlesCache/resprefab_a", "AssetbundlesCache/resprefab_b"},
         [](const std::string& path) {
             std::filesystem::remove(path);
             WriteFile(path, RandomBytes(5000, 77));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(persistent_);
        InstallBoth();
        for (const auto& path : c.paths)
            c.damage(Live(path));
        nginx_->ClearLog();
        engine::LogCapture log;
        auto outcome = net::ReleaseCheck(persistent_, update::BootFolders()).Run(nginx_->url());
        EXPECT_EQ(outcome.kind, Kind::Repaired);
        EXPECT_EQ(outcome.damaged, c.paths);
        EXPECT_EQ(outcome.filesChecked, next.size());
        EXPECT_EQ(PersistentFiles(persistent_), Digests(next));
        EXPECT_EQ(FetchedFiles(*nginx_),
                  std::vector<std::string>{net::Sha256::OfBytes(next.at(c.paths[0]))});
        EXPECT_THAT(log.texts(engine::LogChannel::Warning),
                    Contains(HasSubstr("Repaired " + c.paths[0])));
        net::ReleaseStore store(persistent_, update::BootFolders());
        EXPECT_EQ(store.State().InstalledVersion(), "2.0");
        EXPECT_FALSE(std::filesystem::exists(StatePath("staging")));
        EXPECT_EQ(store.RollBack(), "2.0");
        EXPECT_EQ(PersistentFiles(persistent_), Digests(kOld));
    }
}

// No server to repair from: the whole of 2.0 goes, 1.0 comes back and is checked in turn.
TEST_F(ReleaseRepairTest, DamagedFileWithNoServerRollsTheWholeReleaseBack) {
    for (bool serverGone : {false, true}) {
        SCOPED_TRACE(serverGone ? "server gone" : "no update URL");
        std::filesystem::remove_all(persistent_);
        InstallBoth();
        FlipByte(Live("AssetbundlesCache/scenes_core"));
        std::optional<std::string> url;
        if (serverGone)
            url = "http://127.0.0.1:1";  // nothing listens on port 1
        net::RetryPolicy retry;
        retry.attempts = 2;
        retry.firstDelay = std::chrono::milliseconds(10);
        engine::LogCapture log;
        auto outcome = net::ReleaseCheck(persistent_, update::BootFolders()).Run(url, retry);
        EXPECT_EQ(outcome.kind, Kind::RolledBack);
        EXPECT_EQ(outcome.filesChecked, NewRelease().size() + kOld.size());
        EXPECT_EQ(PersistentFiles(persistent_), Digests(kOld));
        EXPECT_THAT(log.texts(engine::LogChannel::Warning),
                    Contains("[HotUpdate] Release 2.0 is damaged (AssetbundlesCache/scenes_core); "
                             "rolled back to release 1.0"));
        net::ReleaseStore store(persistent_, update::BootFolders());
        EXPECT_EQ(store.State().InstalledVersion(), "1.0");
        EXPECT_FALSE(net::ReleaseCheck(persistent_, update::BootFolders()).Due(false));
        // 2.0 is refused from now on, as any rolled-back release.
        auto result = Check();
        EXPECT_EQ(result.version, "1.0");
        EXPECT_EQ(result.rolledBack, "2.0");
    }
}

// A file planted in staging under a hash the catalog names is refused (removed), fetched, and the
// real file installed; so is one left in staging for a repair.
TEST_F(ReleaseRepairTest, PlantedStagedFileIsRefusedAndTheRealOneInstalled) {
    const Files next = NewRelease();
    Publish(kOld, "1.0");
    ASSERT_EQ(Check().outcome, net::UpdateOutcome::Installed);
    Publish(next, "2.0");
    const std::string core = next.at("AssetbundlesCache/scenes_core");
    const std::string sha = net::Sha256::OfBytes(core);
    const std::string staged = StatePath("staging/" + sha);
    const std::vector<std::pair<const char*, std::string>> plants = {
        {"garbage", "garbage"},
        {"the right size", RandomBytes(core.size(), 99)},
    };
    WriteFile(staged, plants[0].second);
    nginx_->ClearLog();
    engine::LogCapture log;
    auto result = Check();
    ASSERT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
    EXPECT_EQ(PersistentFiles(persistent_), Digests(next));
    EXPECT_THAT(FetchedFiles(*nginx_), Contains(sha));
    EXPECT_THAT(log.texts(engine::LogChannel::Warning),
                Contains("[HotUpdate] The staged copy of AssetbundlesCache/scenes_core does not "
                         "match the catalog; removed"));

    // The repair trusts no staged leftover either.
    FlipByte(Live("AssetbundlesCache/scenes_core"));
    WriteFile(staged, plants[1].second);
    auto outcome = net::ReleaseCheck(persistent_, update::BootFolders()).Run(nginx_->url());
    EXPECT_EQ(outcome.kind, Kind::Repaired);
    EXPECT_EQ(PersistentFiles(persistent_), Digests(next));
}

}  // namespace
