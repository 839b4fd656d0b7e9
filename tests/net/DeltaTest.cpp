// Updates over patches against the real nginx: what the device fetches (its access log), what
// it installs, and how each kind of bad patch falls back to the whole file.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>

#include "DeliveryFixture.h"
#include "HandPatches.h"
#include "engine/LogCapture.h"

namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;

// The one file that gets patches in these tests; the other entries are unchanged, new, or too
// small to matter here.
const std::string kBundle = "AssetbundlesCache/scenes_core";

// SetUp installs 1.0 from `old_` and prepares `next_` without publishing it, so each test chooses
// which patches 2.0 lists before the device checks again.
class DeltaTest : public DeliveryTest {
  public:
    void SetUp() override {
        DeliveryTest::SetUp();
        old_ = {{kBundle, RandomBytes(6 << 20, 1)},
                {"AssetbundlesCache/resprefab_ui", RandomBytes(5000, 2)},
                {"HotUpdateDlls/Assembly-CSharp.dll", RandomBytes(40000, 3)}};
        next_ = old_;
        // Six runs of 16 KiB, one in each 1 MiB step, starting 349525 bytes into it: 96 KiB of 6
        // MiB is new and the size stays the same. That leaves a patch small but never empty.
        next_[kBundle] = Changed(old_[kBundle], 6, 16 << 10, 100);
        // No earlier copy exists to patch from, so every update here also fetches these 3000 bytes
        // whole.
        next_["AssetbundlesCache/resprefab_new"] = RandomBytes(3000, 4);
        Publish(old_, "1.0");
        auto first = Check();
        ASSERT_EQ(first.outcome, net::UpdateOutcome::Installed) << first.error;
        // The requests of the first install must not count as the update's.
        nginx_->ClearLog();
    }

    void PublishNext(std::vector<HandPatch> patches) {
        PublishWithPatches(dir_ + "/www", key_, next_, {{kBundle, std::move(patches)}}, "2.0", 2);
    }

    // `at` throws for a path that 2.0 does not have, so a mistyped path cannot pass as an empty
    // file's hash.
    std::string Sha(const std::string& path) const { return net::Sha256::OfBytes(next_.at(path)); }

    Files old_, next_;
};

// The device skipped 1.5: 2.0 lists patches from both earlier copies (made by aot-pack
// release), and the device takes the one from the copy it has.
TEST_F(DeltaTest, PatchedUpdateInstallsTheSameBytesFetchingOnlyThePatchAndCountingItsBytes) {
    Files skipped = old_;
    skipped[kBundle] = Changed(old_[kBundle], 3, 4096, 9);
    Publish(skipped, "1.5");
    Publish(next_, "2.0");
    auto served = net::Catalog::Parse(ReadFile(dir_ + "/www/catalog.json"), update::BootFolders());
    const net::CatalogEntry* entry = served.Find(kBundle);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->patches.size(), 2u);
    // Picked by the digest of 1.0's copy, so the test does not depend on the order in which the
    // catalog lists the two patches.
    auto patch = std::find_if(entry->patches.begin(), entry->patches.end(), [&](const auto& p) {
        return p.base == net::Sha256::OfBytes(old_[kBundle]);
    });
    ASSERT_NE(patch, entry->patches.end());

    std::vector<net::DownloadProgress> progress;
    auto settings = Settings();
    settings.onProgress = [&](const net::UpdateProgress& p) {
        if (p.phase == net::UpdatePhase::Downloading)
            progress.push_back(p.download);
    };
    nginx_->ClearLog();
    engine::LogCapture log;
    auto result = net::Updater(persistent_, settings).Check();
    ASSERT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
    EXPECT_EQ(PersistentFiles(persistent_), Digests(next_));
    EXPECT_EQ(result.filesPatched, 1u);
    const auto patchSize = static_cast<long long>(patch->size);
    const long long fresh = 3000;
    // The maps must be equal, so a fetch of the whole bundle, of the patch from 1.5 or of an
    // unchanged file would fail here. The catalog's own request lies outside "/files/" and is not
    // counted.
    EXPECT_EQ(FetchedBytes(*nginx_),
              (std::map<std::string, long long>{{patch->sha256, patchSize},
                                                {Sha("AssetbundlesCache/resprefab_new"), fresh}}));
    EXPECT_EQ(result.bytesDownloaded, static_cast<std::uint64_t>(patchSize + fresh));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().bytesTotal, static_cast<std::uint64_t>(patchSize + fresh));
    EXPECT_EQ(progress.back().bytesDone, progress.back().bytesTotal);
    // A twentieth of 6 MiB is 314572 bytes, well above the 98304 random bytes the patch has to
    // carry.
    EXPECT_LT(patchSize, static_cast<long long>(next_[kBundle].size() / 20));
    EXPECT_THAT(log.texts(engine::LogChannel::Warning), IsEmpty());
    // Staging may be gone or left empty; only leftover files fail.
    EXPECT_FALSE(std::filesystem::exists(StatePath("staging")) &&
                 !std::filesystem::is_empty(StatePath("staging")));
}

TEST_F(DeltaTest, CopyThatIsNotThePatchBaseIsFetchedWhole) {
    PublishNext({PatchOf(old_[kBundle], next_[kBundle])});
    // Same size and the record still says 1.0: only hashing the copy tells it apart.
    std::string edited = old_[kBundle];
    // Flips one bit of the middle byte, so the content always differs while the length does not.
    edited[edited.size() / 2] ^= 0x20;
    WriteFile(persistent_ + "/" + kBundle, edited);
    engine::LogCapture log;
    auto result = Check();
    ASSERT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
    EXPECT_EQ(PersistentFiles(persistent_), Digests(next_));
    EXPECT_EQ(result.filesPatched, 0u);
    auto fetched = FetchedBytes(*nginx_);
    // The whole bundle and the new file: the patch is not even requested once the copy's hash
    // fails to match its base.
    EXPECT_EQ(fetched.size(), 2u);
    EXPECT_THAT(fetched,
                Contains(Pair(Sha(kBundle), static_cast<long long>(next_[kBundle].size()))));
    EXPECT_THAT(log.texts(engine::LogChannel::Warning), IsEmpty());
}

TEST_F(DeltaTest, EveryKindOfBadPatchFallsBackToTheWholeFileWithAWarningNamingIt) {
    const std::string& base = old_[kBundle];
    const std::string& target = next_[kBundle];
    const std::string good = MakePatch(base, target);
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x5a;
    std::string longer = target + "tail";
    // Copies the changed runs from a base holding them already: wrong bytes from the real one.
    const std::string fromOther = MakePatch(std::string(target), target);
    // A frame header declaring a 4 GiB window (no single segment, 8 bytes of content size),
    // then a raw block of the target's first bytes.
    std::string wide("\x28\xb5\x2f\xfd\xc0\xb0", 6);
    // The content size goes in lowest byte first: 6291456 is 0x600000, written as 00 00 60 00 00
    // 00 00 00.
    for (int i = 0; i < 8; ++i)
        wide += static_cast<char>((target.size() >> (8 * i)) & 0xff);
    // The length 3 is given because the literal holds a zero byte. Read lowest byte first the
    // block header is 0x000801: the low bit marks the last block, the next two bits a raw one, and
    // 0x801 >> 3 = 256 is its size, matching the bytes that follow.
    wide += std::string("\x01\x08\x00", 3) + target.substr(0, 256);
    struct Case {
        const char* name;
        HandPatch patch;
        const char* why;
    };
    // Each case names the installed copy as its base, so the device does try the patch. The first
    // seven serve exactly what they list and so can fail only once the patch is applied; the last
    // two fail at the download.
    const Case cases[] = {
        {"made from another base", {base, fromOther, fromOther}, "SHA-256"},
        {"cut short",
         {base, good.substr(0, good.size() / 2), good.substr(0, good.size() / 2)},
         "cut or corrupt"},
        {"a byte changed", {base, flipped, flipped}, ""},
        {"another content size", PatchOf(base, longer), "the catalog says"},
        {"trailing bytes", {base, good + "junk", good + "junk"}, "after its frame"},
        {"a window past the bound", {base, wide, wide}, "window"},
        {"not zstd", {base, std::string(4000, 'x'), std::string(4000, 'x')}, "not a zstd frame"},
        {"served bytes differ from the listing", {base, good, flipped}, "does not match"},
        {"missing from the server", {base, good, std::nullopt}, "404"},
    };
    // A round ends with 2.0 installed, so 1.0's folder is kept aside and put back before each
    // case.
    const std::string templateDir = dir_ + "/template";
    std::filesystem::copy(persistent_, templateDir, std::filesystem::copy_options::recursive);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(persistent_);
        std::filesystem::copy(templateDir, persistent_, std::filesystem::copy_options::recursive);
        // Publishing removes the file under the listed hash before serving a new one. The last
        // case needs that: it lists the same hash as the case before it, whose bytes would
        // otherwise still be served.
        PublishNext({c.patch});
        nginx_->ClearLog();
        engine::LogCapture log;
        auto result = Check();
        ASSERT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
        EXPECT_EQ(PersistentFiles(persistent_), Digests(next_));
        EXPECT_EQ(result.filesPatched, 0u);
        // Contains, not equality, because what the patch request itself adds differs by case.
        EXPECT_THAT(FetchedBytes(*nginx_),
                    Contains(Pair(Sha(kBundle), static_cast<long long>(target.size()))));
        // ElementsAre with one matcher also demands that there is exactly one warning.
        EXPECT_THAT(log.texts(engine::LogChannel::Warning),
                    ElementsAre(AllOf(HasSubstr(kBundle), HasSubstr("fetching the whole file"),
                                      HasSubstr(c.why))));
        EXPECT_FALSE(std::filesystem::exists(StatePath("staging")) &&
                     !std::filesystem::is_empty(StatePath("staging")));
    }
}

}  // namespace
