// Delivery trust against the real nginx: release numbers that only grow (rollback and
// oscillation), expiry (a frozen server), roots rotated with aot-pack root, and thresholds.
// Every refusal leaves the installed release whole.
#include <gmock/gmock.h>

#include "DeliveryFixture.h"
#include "net/TrustStore.h"
#include "net/UtcTime.h"
#include "pipeline/PrivateKey.h"

namespace {

using ::testing::HasSubstr;

// Plays both sides of a delivery: it runs aot-pack to make keys, roots, releases and APKs, then
// checks for updates as a device would and compares verdict, message and installed files. Tests
// with a single trusted key use the inherited Publish and Check; tests with a root use Release,
// RootSettings and CheckWith. What the device remembers between checks lies under persistent_, so
// the order of publishing and checking in a test decides its result. A catalog.json rewritten by
// calling Pack directly needs a Bump before the next check, which Release and Serve do themselves.
class TrustTest : public DeliveryTest {
  public:
    // A key pair; returns the private key's path (the public one is "<path>.pub").
    std::string Key(const std::string& name) {
        std::string path = dir_ + "/keys/" + name;
        std::filesystem::create_directories(dir_ + "/keys");
        // EXPECT, because ASSERT needs a function that returns void.
        EXPECT_EQ(RunCommand(Launch("aot-pack") + " keygen " + path + " " + path + ".pub"), 0);
        return path;
    }

    int Pack(const std::string& arguments, std::string* output = nullptr) {
        return RunCommand(Launch("aot-pack") + " " + arguments, output);
    }

    // Publishes `files` signed by every key in `keys`, under `root` when given; each release is
    // the whole content, so one that leaves a file out removes it.
    void Release(const Files& files, const std::string& version, const std::string& keys,
                 const std::string& more = "") {
        static int count = 0;
        // A new folder for each release, trust-src-1, trust-src-2 and so on, so a file of an
        // earlier release cannot slip into this one.
        std::string src = dir_ + "/trust-src-" + std::to_string(++count);
        for (const auto& [path, bytes] : files)
            WriteFile(src + "/" + path, bytes);
        std::string output;
        ASSERT_EQ(Pack("release --from " + src + " --version " + version + " " + keys + " --out " +
                           dir_ + "/www --allow-removals " + more,
                       &output),
                  0)
            << output;
        Bump();
    }

    net::UpdateSettings RootSettings(const std::string& pinned) const {
        net::UpdateSettings settings = Settings();
        // With the key list empty, trust has to come from the root. Pinned throws if the file is
        // not signed by enough of its own root keys.
        settings.trustedKeys.clear();
        settings.root = net::TrustRoot::Pinned(ReadFile(pinned));
        return settings;
    }

    net::UpdateResult CheckWith(const net::UpdateSettings& settings) {
        // A new Updater each time, as after a restart: what one check learned reaches the next
        // through persistent_.
        return net::Updater(persistent_, settings).Check();
    }

    std::string Catalog() const { return ReadFile(dir_ + "/www/catalog.json"); }
    void Serve(const std::string& catalog) {
        WriteFile(dir_ + "/www/catalog.json", catalog);
        Bump();
    }
    // nginx's ETag is the file's size and modification second: catalogs of one size written
    // within a second would read as unchanged.
    void Bump() {
        // The step grows by a second with each call, so two calls in quick succession still land
        // in different seconds: calls at 10.2 and 10.4 with steps 1 and 2 give 11.2 and 12.4.
        static int step = 0;
        std::filesystem::last_write_time(
            dir_ + "/www/catalog.json",
            std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++step));
    }
};

const Files kOne = {{"AssetbundlesCache/a", "alpha 1"}, {"HotUpdateDlls/M.dll", "module 1"}};
// Same paths and lengths as kOne with different bytes, so the sizes of the files do not tell the
// two releases apart.
const Files kTwo = {{"AssetbundlesCache/a", "alpha 2"}, {"HotUpdateDlls/M.dll", "module 2"}};

TEST_F(TrustTest, OlderSignedCatalogIsRefusedAfterANewerOneAndOscillationInstallsOnce) {
    Publish(kOne, "1.0");
    const std::string one = Catalog();
    Publish(kTwo, "2.0");
    const std::string two = Catalog();
    ASSERT_THAT(one, HasSubstr(R"("release":1)"));
    ASSERT_THAT(two, HasSubstr(R"("release":2)"));

    Files expected;
    for (const auto& [path, bytes] : kTwo)
        expected[path] = net::Sha256::OfBytes(bytes);
    // A server alternating both, starting with the newer: one install, then refusals that
    // name both releases.
    int installs = 0;
    // Turn 0 installs 2.0, the odd turns offer release 1 and fail, and turns 2, 4 and 6 find 2.0
    // up to date. A refusal must not disturb the installed release, so version and files are
    // compared every turn.
    for (int i = 0; i < 8; ++i) {
        Serve(i % 2 == 0 ? two : one);
        auto result = Check();
        installs += result.outcome == net::UpdateOutcome::Installed;
        if (i % 2 == 1) {
            EXPECT_EQ(result.outcome, net::UpdateOutcome::Failed);
            EXPECT_THAT(result.error, HasSubstr("release 1.0 (release 1) is refused"));
            EXPECT_THAT(result.error, HasSubstr("now release 2.0 (release 2)"));
        } else if (i > 0) {
            EXPECT_EQ(result.outcome, net::UpdateOutcome::UpToDate) << result.error;
        }
        EXPECT_EQ(result.version, "2.0");
        EXPECT_EQ(PersistentFiles(persistent_), expected) << "check " << i;
    }
    EXPECT_EQ(installs, 1);
}

TEST_F(TrustTest, ExpiredCatalogIsReportedStaleAndNotInstalled) {
    Publish(kOne, "1.0");
    const std::string one = Catalog();
    ASSERT_EQ(Check().outcome, net::UpdateOutcome::Installed);
    const Files installed = PersistentFiles(persistent_);

    std::string src = dir_ + "/expired";
    for (const auto& [path, bytes] : kTwo)
        WriteFile(src + "/" + path, bytes);
    std::string output;
    ASSERT_EQ(Pack("release --from " + src + " --version 2.0 --key " + key_ + " --out " + dir_ +
                       "/www --expires 2020-01-01T00:00:00Z",
                   &output),
              0)
        << output;
    Bump();
    // aot-pack only warns of a date in the past: it exits with 0 and the catalog is served.
    EXPECT_THAT(output, HasSubstr("has passed"));
    auto result = Check();
    EXPECT_EQ(result.outcome, net::UpdateOutcome::Stale);
    EXPECT_THAT(result.error, HasSubstr("release 2.0 (release 2) is not installed"));
    EXPECT_EQ(result.version, "1.0");
    EXPECT_EQ(PersistentFiles(persistent_), installed);

    // A frozen server: the installed catalog answered by 304 for ever reads stale once it
    // is past its expiry (30 days by default).
    Serve(one);
    // Release 1 still reads as up to date, so the stale release 2 did not raise the number below
    // which catalogs are refused.
    ASSERT_EQ(Check().outcome, net::UpdateOutcome::UpToDate);
    auto settings = Settings();
    // 31 days are 2678400 seconds, one day past the default expiry of the catalog packed earlier
    // in this test.
    settings.now = [] { return net::UtcTime::Now() + 31 * 86400; };
    result = CheckWith(settings);
    EXPECT_EQ(result.outcome, net::UpdateOutcome::Stale);
    EXPECT_THAT(result.error, HasSubstr("nothing newer than release 1.0 (release 1)"));
    EXPECT_EQ(PersistentFiles(persistent_), installed);
}

TEST_F(TrustTest, RotatedRootMovesToNewReleaseKeysAndTheDroppedKeyStopsCounting) {
    auto rootKey = Key("root"), old = Key("release-old"), fresh = Key("release-new"),
         module = Key("module");
    const std::string root1 = dir_ + "/roots/1.json", root2 = dir_ + "/roots/2.json";
    std::string output;
    ASSERT_EQ(Pack("root init " + root1 + " --root-key " + rootKey + ".pub --release-key " + old +
                       ".pub --module-key " + module + ".pub --key " + rootKey,
                   &output),
              0)
        << output;
    // The settings stay pinned to root 1 for the whole test, so the device has to reach root 2 by
    // what the server offers.
    auto settings = RootSettings(root1);
    Release(kOne, "1.0", "--key " + old, "--root " + root1);
    ASSERT_EQ(CheckWith(settings).outcome, net::UpdateOutcome::Installed);

    // The root key itself does not change, so its one signature meets both the old root's
    // threshold and the new one's.
    ASSERT_EQ(Pack("root rotate " + root1 + " " + root2 + " --drop-release-key " + old +
                       ".pub --add-release-key " + fresh + ".pub --key " + rootKey,
                   &output),
              0)
        << output;
    ASSERT_EQ(Pack("list " + root2, &output), 0);
    EXPECT_THAT(output, HasSubstr("root 2"));
    EXPECT_THAT(output, HasSubstr(runtime::PublicKey::FromFile(fresh + ".pub").Id()));
    Release(kTwo, "2.0", "--key " + fresh, "--root " + root2);
    auto result = CheckWith(settings);
    ASSERT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
    // The store is opened with root 1 as the pinned root, yet gives root 2: the accepted root was
    // kept under persistent_.
    EXPECT_EQ(net::TrustStore(persistent_, settings.folders, *settings.root).Current().version(),
              2u);
    const Files installed = PersistentFiles(persistent_);

    // The dropped key, under the root that still names it, signs nothing any more.
    Release({{"AssetbundlesCache/a", "alpha 3"}}, "3.0", "--key " + old, "--root " + root1);
    // aot-pack accepts this release, since root 1 lists the old key. The device already stands on
    // root 2, which does not, so the signature counts for nothing.
    result = CheckWith(settings);
    EXPECT_EQ(result.outcome, net::UpdateOutcome::Failed);
    EXPECT_THAT(result.error, HasSubstr("signed by 0 of the 1 release key"));
    EXPECT_EQ(PersistentFiles(persistent_), installed);
}

TEST_F(TrustTest, ReleaseThresholdOfTwoMetAndUnmet) {
    auto rootKey = Key("root"), a = Key("a"), b = Key("b"), module = Key("module");
    const std::string root1 = dir_ + "/roots/1.json";
    ASSERT_EQ(Pack("root init " + root1 + " --root-key " + rootKey + ".pub --release-key " + a +
                   ".pub --release-key " + b + ".pub --release-threshold 2 --module-key " + module +
                   ".pub --key " + rootKey),
              0);
    auto settings = RootSettings(root1);

    // aot-pack checks as devices do; without --root it cannot, and devices refuse.
    std::string output;
    WriteFile(dir_ + "/one/AssetbundlesCache/a", "alpha");
    EXPECT_EQ(Pack("release --from " + dir_ + "/one --version 1.0 --key " + a + " --root " + root1 +
                       " --out " + dir_ + "/www",
                   &output),
              1);
    EXPECT_THAT(output, HasSubstr("signed by 1 of the 2 release keys"));
    Release(kOne, "1.0", "--key " + a);
    auto result = CheckWith(settings);
    EXPECT_EQ(result.outcome, net::UpdateOutcome::Failed);
    EXPECT_THAT(result.error, HasSubstr("signed by 1 of the 2 release keys"));
    EXPECT_TRUE(PersistentFiles(persistent_).empty());

    Release(kTwo, "2.0", "--key " + a + " --key " + b, "--root " + root1);
    result = CheckWith(settings);
    EXPECT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
    EXPECT_EQ(result.version, "2.0");
}

TEST_F(TrustTest, RootNotSignedByTheOldRootsThresholdIsRefused) {
    auto r1 = Key("r1"), r2 = Key("r2"), r3 = Key("r3"), release = Key("release"),
         module = Key("module");
    const std::string root1 = dir_ + "/roots/1.json", root2 = dir_ + "/roots/2.json";
    ASSERT_EQ(Pack("root init " + root1 + " --root-key " + r1 + ".pub --root-key " + r2 +
                   ".pub --root-threshold 2 --release-key " + release + ".pub --module-key " +
                   module + ".pub --key " + r1 + " --key " + r2),
              0);
    auto settings = RootSettings(root1);
    Release(kOne, "1.0", "--key " + release, "--root " + root1);
    ASSERT_EQ(CheckWith(settings).outcome, net::UpdateOutcome::Installed);
    const Files installed = PersistentFiles(persistent_);

    // aot-pack will not make it...
    std::string output;
    // r1 and r3 are both root keys of the new root and meet its threshold, but of root 1's keys
    // only r1 has signed.
    EXPECT_EQ(Pack("root rotate " + root1 + " " + root2 + " --drop-root-key " + r2 +
                       ".pub --add-root-key " + r3 + ".pub --key " + r1 + " --key " + r3,
                   &output),
              1);
    EXPECT_THAT(output, HasSubstr("signed by 1 of the 2 root 1's root keys"));
    EXPECT_FALSE(std::filesystem::exists(root2));

    // ...so a thief of one root key makes it by hand, with a release key of its own.
    auto thief = pipeline::PrivateKey::Generate();
    auto previous = net::TrustRoot::Pinned(ReadFile(root1));
    // The forged root is sound by its own rules: it asks for one root signature and gets two. It
    // names the new key for releases and copies the modules role from root 1.
    net::TrustRoot forged(2, {{{runtime::PublicKey::FromFile(r1 + ".pub"), thief.Public()}, 1},
                              {{thief.Public()}, 1},
                              previous.modules()});
    std::string text = forged.SignedText();
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    auto stolen = pipeline::PrivateKey::FromFile(r1);
    WriteFile(root2, forged.ToJson({{stolen.Public().Id(), stolen.Sign(bytes)},
                                    {thief.Public().Id(), thief.Sign(bytes)}}));
    WriteFile(dir_ + "/thief.key", thief.ToPem());
    // aot-pack takes the forged root because it meets its own threshold; it is the device, holding
    // root 1, that finds one signature of the two it needs.
    Release(kTwo, "2.0", "--key " + dir_ + "/thief.key", "--root " + root2);
    auto result = CheckWith(settings);
    EXPECT_EQ(result.outcome, net::UpdateOutcome::Failed);
    EXPECT_THAT(result.error, HasSubstr("root 2 is signed by 1 of the 2 root 1's root keys"));
    EXPECT_EQ(PersistentFiles(persistent_), installed);
    // The refused root must not be stored either, or later checks would go by its release key.
    EXPECT_EQ(net::TrustStore(persistent_, settings.folders, *settings.root).Current().version(),
              1u);
}

}  // namespace

namespace {

TEST_F(TrustTest, ApkPinsOnlyARootSignedByItsOwnRootKeys) {
    auto a = Key("a"), b = Key("b");
    const std::string root = dir_ + "/roots/1.json";
    // The root role needs both a and b, and a also fills the other two roles. The same text serves
    // both init calls, so they differ only in who signs.
    const std::string roles = " --root-key " + a + ".pub --root-key " + b +
                              ".pub --root-threshold 2 --release-key " + a + ".pub --module-key " +
                              a + ".pub";
    std::string output;
    EXPECT_EQ(Pack("root init " + root + roles + " --key " + a, &output), 1);
    EXPECT_THAT(output, HasSubstr("signed by 1 of the 2"));
    EXPECT_FALSE(std::filesystem::exists(root));
    ASSERT_EQ(Pack("root init " + root + roles + " --key " + a + " --key " + b, &output), 0)
        << output;

    WriteFile(dir_ + "/app/assets/a.txt", "a");
    const std::string apk = dir_ + "/game.apk";
    ASSERT_EQ(Pack("apk " + apk + " --assets " + dir_ + "/app/assets --root " + root, &output), 0)
        << output;
    ASSERT_EQ(Pack("list " + apk, &output), 0);
    EXPECT_THAT(output, HasSubstr("builtin/root.json"));

    // One signature short of the threshold: a damaged root is not pinned.
    std::string text = ReadFile(root);
    // The inner find stops at the first signature and the outer one starts a character later, so
    // it finds the second.
    auto second = text.find(R"({"keyid")", text.find(R"({"keyid")") + 1);
    ASSERT_NE(second, std::string::npos);
    // Erases the second signature with the comma before it: with the entry at 100 and its closing
    // brace at 150, 52 characters go from 99 on, and the list still parses. The signed part is
    // untouched, so the remaining signature still counts.
    text.erase(second - 1, text.find('}', second) - second + 2);
    WriteFile(dir_ + "/one-signature.json", text);
    // The root is checked when the APK is made, not only when root init writes it, and no APK is
    // left behind.
    EXPECT_EQ(Pack("apk " + dir_ + "/bad.apk --assets " + dir_ + "/app/assets --root " + dir_ +
                       "/one-signature.json",
                   &output),
              1);
    EXPECT_THAT(output, HasSubstr("signed by 1 of the 2"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/bad.apk"));
}

}  // namespace
