// Installed files damaged after their release was confirmed: the real player, booting the sample
// against releases that nginx serves, checks them at the start after a failed one, fetches the
// damaged file again by its hash or rolls the release back, and boots.
#include <gmock/gmock.h>

#include <string>

#include "DeliveryFixture.h"
#include "net/ReleaseStore.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class PlayerRepairTest : public DeliveryTest {
  public:
    void SetUp() override {
        DeliveryTest::SetUp();
        key_ = AOT_DEV_KEY;
    }

    void PublishFixtures(const std::string& version, const Files& pathToFixture) {
        Files files;
        for (const auto& [path, fixture] : pathToFixture)
            files[path] = Fixture(fixture);
        Publish(files, version);
    }
    static std::string Fixture(const std::string& name) {
        return ReadFile(std::string(AOT_NET_FIXTURES) + "/" + name);
    }

    // One `aot-player run`, with the relaunch it performs; no update URL when `url` is empty.
    int Play(std::string& output, const std::string& url) {
        return RunCommand(Launch("aot-player") + " run --app " + AOT_SAMPLE_APK + " --persistent " +
                              persistent_ + " --trusted-key " + AOT_DEV_PUBLIC_KEY +
                              (url.empty() ? "" : " --update-url " + url) +
                              " --log plain --max-seconds " + testing_support::ChildSeconds(10),
                          &output);
    }

    // Release 1.1 (the login bundle, applied in place) and then 2.0 (the v2 module, which
    // relaunches), both reaching their main scene; returns 2.0's persistent files.
    Files InstallTwoReleases() {
        PublishFixtures("1.1",
                        {{"AssetbundlesCache/resprefab_ui_login", "login/resprefab_ui_login"}});
        std::string out;
        EXPECT_EQ(Play(out, nginx_->url()), 0) << out;
        login_ = PersistentFiles(persistent_);
        PublishFixtures("2.0", {{"AssetbundlesCache/hotupdate", "v2/hotupdate"}});
        EXPECT_EQ(Play(out, nginx_->url()), 0) << out;
        EXPECT_THAT(out, HasSubstr("SceneController_Logo (build v2) started"));
        return PersistentFiles(persistent_);
    }

    // One byte of the module inside the installed bundle flipped.
    void FlipInstalledByte() {
        const std::string path = persistent_ + "/AssetbundlesCache/hotupdate";
        std::string bytes = ReadFile(path);
        auto at = bytes.find("Assembly-CSharp.dll.bytes");
        ASSERT_NE(at, std::string::npos);
        ASSERT_GT(bytes.size(), at + 4096);
        bytes[at + 4096] ^= 0x01;
        WriteFile(path, bytes);
    }

    Files login_;
};

std::size_t At(const std::string& output, const std::string& text) {
    auto at = output.find(text);
    EXPECT_NE(at, std::string::npos) << "no line with: " << text << "\n" << output;
    return at;
}

TEST_F(PlayerRepairTest, FlippedByteIsFetchedAgainAfterTheFailedStartAndTheReleaseBoots) {
    const Files installed = InstallTwoReleases();
    FlipInstalledByte();
    std::string out;
    // A confirmed release is not checked at every start: this one fails on the damaged module.
    EXPECT_EQ(Play(out, nginx_->url()), 1) << out;
    EXPECT_THAT(out, Not(HasSubstr("SceneController_Logo (build")));

    EXPECT_EQ(Play(out, nginx_->url()), 0) << out;
    auto damaged = At(out,
                      "W [HotUpdate] AssetbundlesCache/hotupdate of release 2.0 does not "
                      "match its release record");
    auto repaired = At(out, "W [HotUpdate] Repaired AssetbundlesCache/hotupdate of release 2.0");
    auto booted = At(out, "SceneController_Logo (build v2) started");
    EXPECT_LT(damaged, repaired);
    EXPECT_LT(repaired, booted);
    EXPECT_EQ(PersistentFiles(persistent_), installed);

    EXPECT_EQ(Play(out, nginx_->url()), 0) << out;
    At(out, "SceneController_Logo (build v2) started");
    EXPECT_THAT(out, Not(HasSubstr("does not match")));

    // The repair kept the backup of 1.1: a rollback now restores 1.1 whole, not a mix.
    net::ReleaseStore store(persistent_, update::BootFolders());
    EXPECT_EQ(store.RollBack(), "2.0");
    EXPECT_EQ(PersistentFiles(persistent_), login_);
}

// With no update URL, or with the server gone, the damaged release is rolled back and the
// release before it boots.
TEST_F(PlayerRepairTest, FlippedByteWithNoServerRollsTheReleaseBack) {
    for (const char* how : {"no update URL", "the server gone"}) {
        SCOPED_TRACE(how);
        const bool gone = std::string(how) == "the server gone";
        std::filesystem::remove_all(persistent_);
        std::filesystem::remove_all(dir_ + "/www");
        std::filesystem::create_directories(dir_ + "/www");
        nginx_ = std::make_unique<NginxServer>(dir_ + "/www", dir_ + "/nginx");
        InstallTwoReleases();
        FlipInstalledByte();
        const std::string url = nginx_->url();
        if (gone)
            nginx_.reset();
        std::string out;
        EXPECT_EQ(Play(out, gone ? url : ""), 1) << out;
        EXPECT_EQ(Play(out, gone ? url : ""), 0) << out;
        auto damaged = At(out,
                          "W [HotUpdate] AssetbundlesCache/hotupdate of release 2.0 does "
                          "not match its release record");
        auto rolled = At(out,
                         "W [HotUpdate] Release 2.0 is damaged (AssetbundlesCache/hotupdate); "
                         "rolled back to release 1.1");
        auto booted = At(out, "SceneController_Logo (build 1) started");
        EXPECT_LT(damaged, rolled);
        EXPECT_LT(rolled, booted);
        At(out, "Login panel shown: LoginPanel with 3 children");
        EXPECT_EQ(PersistentFiles(persistent_), login_);
        if (gone)
            At(out, "Cannot repair AssetbundlesCache/hotupdate");
        EXPECT_EQ(Play(out, gone ? url : ""), 0) << out;
        At(out, "SceneController_Logo (build 1) started");
        EXPECT_THAT(out, Not(HasSubstr("does not match")));
        EXPECT_EQ(PersistentFiles(persistent_), login_);
    }
}

}  // namespace
