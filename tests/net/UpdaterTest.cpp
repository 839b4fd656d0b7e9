// The update check against a real nginx: what it fetches, what it installs, what it refuses.
#include <gmock/gmock.h>

#include "CuttingProxy.h"
#include "DeliveryFixture.h"
#include "net/Sha256.h"
#include "net/Signatures.h"
#include "pipeline/PrivateKey.h"

namespace {

using ::testing::HasSubstr;

// Three folders matter here: AssetbundlesCache holds bundles, while AOTMetadata and HotUpdateDlls
// hold code, which is what makes an update ask for an app restart. The last argument of
// RandomBytes picks the content, so entries with different numbers have different digests and each
// is a download of its own.
const Files kRelease1 = {
    {"AssetbundlesCache/scenes_core", RandomBytes(300 * 1024, 1)},
    {"AssetbundlesCache/resprefab_ui", RandomBytes(40 * 1024, 2)},
    {"AssetbundlesCache/resprefab_old", RandomBytes(1000, 3)},
    {"AOTMetadata/aot_core.dll.bytes", RandomBytes(5000, 4)},
    {"HotUpdateDlls/Assembly-CSharp.dll", RandomBytes(70 * 1024, 5)},
};

// Only bundles change: one replaced, one removed, one added, one the same as another.
Files Release2() {
    // Starting from a copy keeps the untouched entries byte for byte the same, so their digests
    // match what is already installed and a later check has no reason to fetch them.
    Files files = kRelease1;
    files["AssetbundlesCache/resprefab_ui"] = RandomBytes(50 * 1024, 6);
    files.erase("AssetbundlesCache/resprefab_old");
    files["AssetbundlesCache/resprefab_new"] = RandomBytes(20 * 1024, 7);
    // Same size and same number as resprefab_new, so both have one SHA-256 and share one object on
    // the server. This is the duplicate that must not cause a second download.
    files["AssetbundlesCache/resprefab_copy"] = RandomBytes(20 * 1024, 7);
    return files;
}

// Reduces the nginx log to the digests asked for under /files/, one element per logged request.
// Catalog and signature requests are left out, and a file fetched twice appears twice, so an exact
// match on the result also catches repeats.
std::vector<std::string> FetchedFiles(const NginxServer& nginx) {
    std::vector<std::string> uris;
    for (const auto& r : nginx.Requests()) {
        // "/files/" is 7 characters, so substr(7) leaves the bare digest.
        if (r.uri.starts_with("/files/"))
            uris.push_back(r.uri.substr(7));
    }
    return uris;
}

TEST_F(DeliveryTest, FullUpdateInstallsTheWholeReleaseAndAnUnchangedCatalogCostsOneRequest) {
    Publish(kRelease1, "1.0");
    auto result = Check();
    ASSERT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
    EXPECT_EQ(result.version, "1.0");
    // The first install brings metadata and a hot-update assembly, so code changes.
    EXPECT_TRUE(result.needsAppRestart);
    EXPECT_EQ(result.filesDownloaded, kRelease1.size());
    EXPECT_EQ(PersistentFiles(persistent_), Digests(kRelease1));
    // The record under the name devices already keep it by; staging gone.
    EXPECT_TRUE(std::filesystem::exists(persistent_ + "/HotUpdateState/release.json"));
    EXPECT_FALSE(std::filesystem::exists(persistent_ + "/HotUpdateState/staging"));

    // Without this the request count below would include the whole first download.
    nginx_->ClearLog();
    result = Check();
    EXPECT_EQ(result.outcome, net::UpdateOutcome::UpToDate) << result.error;
    EXPECT_EQ(result.version, "1.0");
    auto requests = nginx_->Requests();
    // Must stop the test on failure, because the next lines index requests[0]. One request also
    // proves that neither a signature nor a file was asked for again.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].uri, "/catalog.json");
    // 304 means the check sent back the validators it had kept and the server had no new body to
    // send.
    EXPECT_EQ(requests[0].status, 304);
    EXPECT_EQ(requests[0].bytes, 0);
}

// A damaged cache record only costs the full request it would have saved.
TEST_F(DeliveryTest, DamagedCatalogCacheStillLetsTheNextReleaseIn) {
    const Files release2 = Release2();
    // Covers valid JSON whose members all have the wrong type, and JSON that breaks off. Both the
    // parser and the reading of members have to survive.
    for (const char* text :
         {R"({"url":5,"catalog":["x"],"etag":null,"lastModified":{}})", "[1,", ""}) {
        SCOPED_TRACE(text);
        // Each round starts from an empty device, so a record damaged in the previous round can't
        // influence this one.
        std::filesystem::remove_all(persistent_);
        std::filesystem::create_directories(persistent_);
        Publish(kRelease1, "1.0");
        ASSERT_EQ(Check().outcome, net::UpdateOutcome::Installed);
        Publish(release2, "1.1");
        // The order matters: the first check has to finish before the damage, or it would write a
        // good record over it. Publishing 1.1 as well means that a wrong "up to date" answer shows
        // as a failure.
        WriteFile(StatePath("catalog-cache.json"), text);
        auto result = Check();
        ASSERT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
        EXPECT_EQ(PersistentFiles(persistent_), Digests(release2));
    }
}

TEST_F(DeliveryTest, NextReleaseFetchesOnlyChangedFilesAndBundlesAloneNeedNoAppRestart) {
    Publish(kRelease1, "1.0");
    ASSERT_EQ(Check().outcome, net::UpdateOutcome::Installed);
    Files release2 = Release2();
    Publish(release2, "1.1");
    // The log still holds the downloads of 1.0, which would hide what this check fetched.
    nginx_->ClearLog();
    auto result = Check();
    ASSERT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
    EXPECT_EQ(result.version, "1.1");
    EXPECT_FALSE(result.needsAppRestart);
    EXPECT_EQ(PersistentFiles(persistent_), Digests(release2));
    // Four bundles are listed in 1.1 but two digests are expected: scenes_core is unchanged, and
    // resprefab_copy is served by the download of resprefab_new. The matcher ignores order, so
    // downloads may finish in any sequence, but it fails on an extra or repeated fetch.
    EXPECT_THAT(FetchedFiles(*nginx_),
                ::testing::UnorderedElementsAre(
                    net::Sha256::OfBytes(release2["AssetbundlesCache/resprefab_ui"]),
                    net::Sha256::OfBytes(release2["AssetbundlesCache/resprefab_new"])));
}

TEST_F(DeliveryTest, ReleaseWithoutAFolderLeavesNoEmptyFolderBehind) {
    Publish(kRelease1, "1.0");
    ASSERT_EQ(Check().outcome, net::UpdateOutcome::Installed);
    Files release2 = kRelease1;
    // This is the one file in AOTMetadata, so removing it empties the folder.
    release2.erase("AOTMetadata/aot_core.dll.bytes");
    Publish(release2, "1.1");
    auto result = Check();
    ASSERT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
    EXPECT_TRUE(result.needsAppRestart);  // removing metadata changes code
    EXPECT_EQ(PersistentFiles(persistent_), Digests(release2));
    EXPECT_FALSE(std::filesystem::exists(persistent_ + "/AOTMetadata"));
}

TEST_F(DeliveryTest, ConnectionCutInTheMiddleOfAFileIsResumedWithARangeRequest) {
    // 2 << 20 is 2 MiB, well above the 700 KiB cut, so a large part remains to be resumed.
    Files files = {{"AssetbundlesCache/big", RandomBytes(2 << 20, 9)}};
    Publish(files, "1.0");
    CuttingProxy proxy(nginx_->port());
    // Files are served under their digest, so the address is known before the check and the proxy
    // can be armed for exactly this one.
    std::string uri = "/files/" + net::Sha256::OfBytes(files["AssetbundlesCache/big"]);
    proxy.CutNext(uri, 700 * 1024);
    auto result = Check(proxy.url());
    ASSERT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
    // Guards the test itself: with no cut, a plain download would also install the right files.
    EXPECT_EQ(proxy.cuts(), 1);
    // The digest covers the whole file, so a resumed part joined at the wrong offset would show
    // here.
    EXPECT_EQ(PersistentFiles(persistent_), Digests(files));
    std::vector<AccessLine> fetches;
    for (const auto& r : nginx_->Requests()) {
        if (r.uri == uri)
            fetches.push_back(r);
    }
    // One request for the cut transfer and one for the rest; more would mean needless retries, and
    // indexing fetches[1] needs both.
    ASSERT_EQ(fetches.size(), 2u);
    // 206 is Partial Content: the server honoured the range. A 200 would mean the file was sent
    // again from its start.
    EXPECT_EQ(fetches[1].status, 206);
    EXPECT_THAT(fetches[1].range, ::testing::StartsWith("bytes="));
    // The resumed request asks only for what the cut one did not deliver.
    EXPECT_LT(fetches[1].bytes, 2 << 20);
    EXPECT_GT(fetches[1].bytes, 0);
}

TEST_F(DeliveryTest, RefusedReleasesLeaveTheOldReleaseWithTheirError) {
    struct Case {
        const char* name;
        // Runs after release 1.0 is installed. It spoils what the server offers, or points url
        // elsewhere, and the check that follows uses that url.
        std::function<void(DeliveryTest&, std::string& url)> spoil;
        const char* error;
    };
    const std::string www = dir_ + "/www";
    Files release2 = Release2();
    // Release 1.0 has no file with this digest, so the updater can't reuse an installed copy and
    // has to ask the server for it.
    std::string changed = net::Sha256::OfBytes(release2["AssetbundlesCache/resprefab_ui"]);
    const Case cases[] = {
        {"hash mismatch",
         [&](DeliveryTest& t, std::string&) {
             t.Publish(release2, "2.0");
             // The replacement has the same 50 KiB length, so the size in the catalog still fits
             // and it takes the digest to notice.
             WriteFile(www + "/files/" + changed, RandomBytes(50 * 1024, 99));
         },
         "does not match the catalog"},
        {"bad signature",
         [&](DeliveryTest& t, std::string&) {
             t.Publish(release2, "2.0");
             std::string catalog = ReadFile(www + "/catalog.json");
             std::string sig = www + "/signatures/" + net::Sha256::OfBytes(catalog) + ".sig";
             std::string bytes = ReadFile(sig);
             // The searched text is 7 characters long, so digit is the index of the first
             // character of the signature value.
             auto digit = bytes.find("\"sig\":\"") + 7;
             // Swapping 0 for 1 and anything else for 0 guarantees a change, while the file keeps
             // its length and its JSON stays well formed. The failure is then a signature that
             // doesn't verify, not a file that can't be read.
             bytes[digit] = bytes[digit] == '0' ? '1' : '0';
             WriteFile(sig, bytes);
         },
         "signed by 0 of the 1 release key"},
        {"untrusted key",
         [&](DeliveryTest& t, std::string&) {
             // The catalog gets a valid signature from a fresh key pair, but the settings still
             // trust just the fixture's key.
             std::string other = t.dir_ + "/other.key";
             ASSERT_EQ(
                 RunCommand(Launch("aot-pack") + " keygen --force " + other + " " + other + ".pub"),
                 0);
             t.Publish(release2, "2.0", other);
         },
         "signed by 0 of the 1 release key"},
        {"path outside the persistent folders",
         [&](DeliveryTest& t, std::string&) {
             // Signed with the trusted key, so the path alone is left to refuse. It begins with an
             // allowed folder, yet the two ".." steps climb out of AssetbundlesCache and then out
             // of the persistent folder; comparing prefixes would let it through.
             PublishSignedCatalog(www, t.key_,
                                  R"({"files":[{"path":"AssetbundlesCache/../../evil","sha256":")" +
                                      changed +
                                      R"(","size":3}],"format":2,"release":2,"version":"2.0"})");
         },
         "outside the persistent folders"},
        {"newer catalog format",
         [&](DeliveryTest& t, std::string&) {
             // Correctly signed as well, so the refusal comes from the format number, one above
             // the 2 used by the other catalogs here.
             PublishSignedCatalog(www, t.key_, R"({"files":[],"format":3,"version":"2.0"})");
         },
         "catalog format 3"},
        {"missing file",
         [&](DeliveryTest& t, std::string&) {
             t.Publish(release2, "2.0");
             // The catalog and its signature stay valid, so the failure appears during the
             // download, after the release was already accepted.
             std::filesystem::remove(www + "/files/" + changed);
         },
         "HTTP 404"},
        {"unreachable server",
         [&](DeliveryTest&, std::string& url) {
             url = "http://127.0.0.1:" + std::to_string(FreePort());
         },
         "giving up after 3 attempts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(persistent_);
        // The cases edit the server's files in place, so the tree is rebuilt each time, and 1.0 is
        // installed again to give every refusal an old release to preserve.
        std::filesystem::remove_all(www);
        std::filesystem::create_directories(www);
        Publish(kRelease1, "1.0");
        ASSERT_EQ(Check().outcome, net::UpdateOutcome::Installed);
        std::string url;
        c.spoil(*this, url);
        auto result = Check(url);
        EXPECT_EQ(result.outcome, net::UpdateOutcome::Failed);
        EXPECT_THAT(result.error, HasSubstr(c.error));
        // A failed check still reports the version that is installed, not the one it refused.
        EXPECT_EQ(result.version, "1.0");
        EXPECT_EQ(PersistentFiles(persistent_), Digests(kRelease1));
        EXPECT_FALSE(std::filesystem::exists(persistent_ + "/evil"));
    }
}

// The delivery names no folder itself: it writes only what its settings give, and nothing
// without them.
TEST_F(DeliveryTest, UpdaterWritesOnlyTheFoldersItsSettingsName) {
    namespace fs = std::filesystem;
    const std::string www = dir_ + "/www";
    const std::string bundle = RandomBytes(2000, 31), code = RandomBytes(1000, 32);
    // Builds one catalog entry with the true digest and size. The catalog is put together by hand
    // because its folders, Bundles and Code, are not the boot layer's.
    auto entry = [](const std::string& path, const std::string& bytes) {
        return R"({"path":")" + path + R"(","sha256":")" + net::Sha256::OfBytes(bytes) +
               R"(","size":)" + std::to_string(bytes.size()) + "}";
    };
    for (const auto& bytes : {bundle, code})
        WriteFile(www + "/files/" + net::Sha256::OfBytes(bytes), bytes);
    PublishSignedCatalog(
        www, key_,
        R"({"files":[)" + entry("Bundles/a", bundle) + "," + entry("Code/m", code) +
            R"(],"expires":"2099-01-01T00:00:00Z","format":2,"release":1,"version":"1.0"})");

    auto settings = Settings();
    // With no folders at all the check has nowhere to keep its state, and it must find that out
    // before it creates anything.
    settings.folders = {};
    auto result = net::Updater(persistent_, settings).Check();
    EXPECT_EQ(result.outcome, net::UpdateOutcome::Failed);
    EXPECT_THAT(result.error, HasSubstr("no folder for its own records"));
    EXPECT_TRUE(fs::is_empty(persistent_));

    settings.folders = {.release = {"Bundles", "Code"}, .codeFolders = {"Code"}, .state = "Own"};
    result = net::Updater(persistent_, settings).Check();
    ASSERT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
    // Code/m lies in a folder listed in codeFolders, which makes this install a code change.
    EXPECT_TRUE(result.needsAppRestart);
    EXPECT_EQ(ReadFile(persistent_ + "/Bundles/a"), bundle);
    EXPECT_EQ(ReadFile(persistent_ + "/Code/m"), code);
    EXPECT_TRUE(fs::exists(persistent_ + "/Own/release.json"));
    EXPECT_FALSE(
        fs::exists(core::Path::Combine(persistent_, core::PersistentFolders::kHotUpdateState)));

    // To the boot layer's folders the same catalog names files outside them.
    result = Check();
    EXPECT_EQ(result.outcome, net::UpdateOutcome::Failed);
    EXPECT_THAT(result.error, HasSubstr("outside the persistent folders: 'Bundles/a'"));
    EXPECT_TRUE(PersistentFiles(persistent_).empty());
}

TEST_F(DeliveryTest, WithoutTrustedKeysEveryCatalogIsRefused) {
    Publish(kRelease1, "1.0");
    auto settings = Settings();
    // An empty key list gets an error of its own instead of counting as "0 of 0 signatures
    // needed", which any catalog would meet.
    settings.trustedKeys.clear();
    auto result = net::Updater(persistent_, settings).Check();
    EXPECT_EQ(result.outcome, net::UpdateOutcome::Failed);
    EXPECT_THAT(result.error, HasSubstr("no trusted key"));
    EXPECT_TRUE(PersistentFiles(persistent_).empty());
}

TEST_F(DeliveryTest, ProgressCountsFilesAndBytes) {
    Publish(kRelease1, "1.0");
    auto settings = Settings();
    std::vector<net::UpdateProgress> seen;
    // Each report is copied, since p is just a reference for the length of the call.
    settings.onProgress = [&](const net::UpdateProgress& p) { seen.push_back(p); };
    ASSERT_EQ(net::Updater(persistent_, settings).Check().outcome, net::UpdateOutcome::Installed);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().phase, net::UpdatePhase::Checking);
    EXPECT_EQ(seen.back().phase, net::UpdatePhase::Installing);
    // Ends up at the final download report. The pointer into seen stays valid because the check is
    // over and the vector no longer grows.
    const net::UpdateProgress* last = nullptr;
    for (const auto& p : seen) {
        if (p.phase == net::UpdatePhase::Downloading)
            last = &p;
    }
    ASSERT_NE(last, nullptr);
    // For kRelease1 this gives 307200 + 40960 + 1000 + 5000 + 71680 = 425840 bytes in 5 files. No
    // two have the same content, so every one counts as a download.
    std::uint64_t total = 0;
    for (const auto& [path, bytes] : kRelease1)
        total += bytes.size();
    EXPECT_EQ(last->download.filesDone, kRelease1.size());
    EXPECT_EQ(last->download.filesTotal, kRelease1.size());
    EXPECT_EQ(last->download.bytesDone, total);
    EXPECT_EQ(last->download.bytesTotal, total);
    EXPECT_GT(last->download.bytesPerSecond, 0);
}

}  // namespace
