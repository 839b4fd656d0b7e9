// A full disk while staging and while installing: the update is refused, the old release
// stays whole, and the staged files give their room back.
#include <gmock/gmock.h>
#include <sys/mount.h>

#include <cstring>

#include "DeliveryFixture.h"

namespace {

using ::testing::HasSubstr;

const Files kOld = {{"AssetbundlesCache/scenes_core", RandomBytes(100 * 1024, 21)},
                    {"AOTMetadata/aot_core.dll.bytes", RandomBytes(20 * 1024, 22)}};

// Mounts a 1 MiB tmpfs over the device's folder, so that running out of room is real and affects
// nothing else.
class DiskFullTest : public DeliveryTest {
  public:
    void SetUp() override {
        DeliveryTest::SetUp();
        if (::mount("tmpfs", persistent_.c_str(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): "
                         << std::strerror(errno);
        // Set only after the mount worked: TearDown also runs for a skipped test and must not
        // unmount then.
        mounted_ = true;
        Publish(kOld, "1.0");
        auto result = Check();
        ASSERT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
    }
    void TearDown() override {
        // Detaching works even while something still holds a file open there, and comes before the
        // base fixture tears down its folder.
        if (mounted_)
            ::umount2(persistent_.c_str(), MNT_DETACH);
        DeliveryTest::TearDown();
    }

    bool mounted_ = false;
};

// Writes until the disk is full.
void FillDisk(const std::string& path) {
    // The flush after each block hands it to the kernel at once, so a full disk shows up as a
    // failed write or flush and ends the loop.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size() &&
           std::fflush(file) == 0) {
    }
    std::fclose(file);
}

TEST_F(DiskFullTest, FullDiskWhileStagingKeepsTheOldReleaseAndFreesTheStagedFiles) {
    Files big = kOld;
    // Either new bundle fits beside the 120 KiB installed, but both need 1200 KiB of a 1024 KiB
    // disk, so staging must fail before it is complete.
    big["AssetbundlesCache/scenes_core"] = RandomBytes(600 * 1024, 23);
    big["AssetbundlesCache/scenes_battle"] = RandomBytes(600 * 1024, 24);
    Publish(big, "2.0");
    auto result = Check();
    EXPECT_EQ(result.outcome, net::UpdateOutcome::Failed);
    EXPECT_THAT(result.error, HasSubstr("No space left on device"));
    EXPECT_EQ(result.version, "1.0");
    EXPECT_EQ(PersistentFiles(persistent_), Digests(kOld));
    EXPECT_FALSE(std::filesystem::exists(StatePath("staging")));
}

TEST_F(DiskFullTest, FullDiskWhenTheInstallBeginsKeepsTheOldReleaseAndALaterCheckInstalls) {
    Files next = kOld;
    // 150 KiB staged beside 120 KiB installed fits easily, so the download succeeds and only the
    // filler makes the install fail.
    next["AssetbundlesCache/scenes_core"] = RandomBytes(150 * 1024, 25);
    // The install would also delete this file; the old release is whole only if it is still there
    // after the failure.
    next.erase("AOTMetadata/aot_core.dll.bytes");
    Publish(next, "2.0");
    std::string filler = persistent_ + "/filler";
    auto settings = Settings();
    settings.onProgress = [&](const net::UpdateProgress& p) {
        if (p.phase == net::UpdatePhase::Installing)
            FillDisk(filler);
    };
    auto result = net::Updater(persistent_, settings).Check();
    EXPECT_EQ(result.outcome, net::UpdateOutcome::Failed);
    EXPECT_THAT(result.error, HasSubstr("install journal"));
    EXPECT_THAT(result.error, HasSubstr("No space left on device"));
    EXPECT_EQ(PersistentFiles(persistent_), Digests(kOld));
    EXPECT_FALSE(std::filesystem::exists(StatePath("staging")));

    // The folder is not reset, so the next check has to succeed from whatever the failed install
    // left behind.
    std::filesystem::remove(filler);
    result = Check();
    ASSERT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
    EXPECT_EQ(PersistentFiles(persistent_), Digests(next));
}

}  // namespace
