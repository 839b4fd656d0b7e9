// What one request may cost: its deadline against a server that trickles, no way from https
// back to http by a redirect, and no more bytes than the catalog lists for a file.
#include <gmock/gmock.h>

#include <chrono>

#include "CuttingProxy.h"
#include "DeliveryFixture.h"
#include "net/RetryPolicy.h"
#include "net/Sha256.h"
#include "net/Signatures.h"
#include "pipeline/PrivateKey.h"

namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

const Files kRelease1 = {
    {"AssetbundlesCache/scenes_core", RandomBytes(200 * 1024, 41)},
    {"HotUpdateDlls/Assembly-CSharp.dll", RandomBytes(30 * 1024, 42)},
};

Files Release2() {
    Files files = kRelease1;
    files["AssetbundlesCache/scenes_core"] = RandomBytes(60 * 1024, 43);
    return files;
}

TEST(RetryPolicy, DeadlineIsTheConstantPlusTheBytesAtTheFloorRateAndSaturates) {
    struct Case {
        std::uint64_t rate;
        long long constantMs;
        std::uint64_t bytes;
        long long deadlineMs;
    };
    const long long most = std::numeric_limits<long long>::max() / 2;
    const Case cases[] = {
        {1000, 1000, 0, 1000},
        {1000, 1000, 1500, 2500},
        {3, 0, 1, 333},                        // rounds down, never to the next second
        {32 * 1024, 20000, 8u << 20, 276000},  // the catalog's limit at the defaults
        {1, 0, ~0ull, most},                   // no overflow into a short deadline
        {~0ull, most, ~0ull, most},
        {0, 500, 10, 10500},  // a zero rate reads as one byte a second
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " B/s, " + std::to_string(c.bytes) + " bytes");
        net::RetryPolicy retry;
        retry.deadlineFloorRate = c.rate;
        retry.deadlineConstant = std::chrono::milliseconds(c.constantMs);
        EXPECT_EQ(retry.DeadlineFor(c.bytes).count(), c.deadlineMs);
    }
}

class TransferLimitsTest : public DeliveryTest {
  public:
    // Deadlines of a second or two for everything the check fetches; a stall limit far
    // above them, so a trickle can only be stopped by the deadline.
    net::UpdateSettings Strict(std::string url) const {
        auto settings = Settings(std::move(url));
        settings.retry.attempts = 2;
        settings.retry.deadlineFloorRate = net::Catalog::kMaxBytes;
        settings.retry.deadlineConstant = 500ms;
        settings.retry.stallTimeout = 60s;
        return settings;
    }
};

TEST_F(TransferLimitsTest,
       ServerSendingAByteASecondFailsTheCheckByItsDeadlineAndTheOldReleaseStays) {
    Publish(kRelease1, "1.0");
    ASSERT_EQ(Check().outcome, net::UpdateOutcome::Installed);
    const Files release2 = Release2();
    Publish(release2, "2.0");
    const std::string changed = net::Sha256::OfBytes(release2.at("AssetbundlesCache/scenes_core"));
    struct Case {
        const char* slow;  // the path prefix that trickles
        const char* named;
    };
    const Case cases[] = {
        {"/catalog.json",
         "/catalog.json: giving up after 2 attempts: missed the deadline of 1.5 s"},
        {"/signatures/", ".sig: giving up after 2 attempts: missed the deadline of 0.5 s"},
        {"/files/",
         "AssetbundlesCache/scenes_core: giving up after 2 attempts: missed the deadline"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slow);
        CuttingProxy proxy(nginx_->port());
        proxy.Trickle(c.slow, 1);
        const auto started = std::chrono::steady_clock::now();
        auto result = net::Updater(persistent_, Strict(proxy.url())).Check();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(result.outcome, net::UpdateOutcome::Failed);
        EXPECT_THAT(result.error, HasSubstr(c.named));
        EXPECT_EQ(result.version, "1.0");
        EXPECT_EQ(PersistentFiles(persistent_), Digests(kRelease1));
        // Two attempts of a few seconds each; without a deadline the catalog alone would
        // take its length in seconds per attempt.
        EXPECT_LT(took, 60s);
    }
    auto result = Check();
    ASSERT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
    EXPECT_EQ(result.version, "2.0");
    EXPECT_EQ(PersistentFiles(persistent_), Digests(release2));
}

// The catalog's deadline comes from its 8 MiB limit until the server declares its length;
// then a trickling catalog of a few hundred bytes gets the deadline of those bytes.
TEST_F(TransferLimitsTest, DeadlineShrinksToTheLengthTheServerDeclares) {
    Publish(kRelease1, "1.0");
    CuttingProxy proxy(nginx_->port());
    proxy.Trickle("/catalog.json", 1, /*bodyOnly=*/true);
    auto settings = Strict(proxy.url());
    settings.retry.attempts = 1;
    // The limit alone would allow 0.5 s + 8 s.
    settings.retry.deadlineFloorRate = 1 << 20;
    auto result = net::Updater(persistent_, settings).Check();
    EXPECT_EQ(result.outcome, net::UpdateOutcome::Failed);
    EXPECT_THAT(result.error, HasSubstr("missed the deadline of 0.5 s ("));
    EXPECT_THAT(result.error, Not(HasSubstr(std::to_string(net::Catalog::kMaxBytes) + " bytes")));
}

// A signed catalog that lists `size` bytes of `served` (the file served whole).
void PublishTruncatedListing(const std::string& www, const std::string& keyFile,
                             const std::string& served, std::size_t size) {
    const std::string listed = served.substr(0, size);
    const std::string sha = net::Sha256::OfBytes(listed);
    WriteFile(www + "/files/" + sha, served);
    const std::string json =
        R"({"files":[{"path":"AssetbundlesCache/scenes_core","sha256":")" + sha + R"(","size":)" +
        std::to_string(size) +
        R"(}],"expires":"2099-01-01T00:00:00Z","format":2,"release":2,"version":"2.0"})";
    PublishSignedCatalog(www, keyFile, json);
}

TEST_F(TransferLimitsTest, FileLongerThanTheCatalogListsIsCutOffAtItsSizeAndRefused) {
    Publish(kRelease1, "1.0");
    ASSERT_EQ(Check().outcome, net::UpdateOutcome::Installed);
    // The listed prefix hashes right: only the length gives the server away.
    const std::string served = RandomBytes(48 << 20, 44);
    PublishTruncatedListing(dir_ + "/www", key_, served, 1000);
    nginx_->ClearLog();
    auto result = Check();
    EXPECT_EQ(result.outcome, net::UpdateOutcome::Failed);
    EXPECT_THAT(result.error, HasSubstr("AssetbundlesCache/scenes_core: the server sends more "
                                        "than the catalog's 1000 bytes"));
    EXPECT_EQ(result.version, "1.0");
    EXPECT_EQ(PersistentFiles(persistent_), Digests(kRelease1));
    EXPECT_FALSE(std::filesystem::exists(persistent_ + "/HotUpdateState/staging/" +
                                         net::Sha256::OfBytes(served.substr(0, 1000)) + ".part"));
    long long sent = -1;
    for (const auto& r : nginx_->Requests()) {
        if (r.uri.starts_with("/files/"))
            sent = r.bytes;
    }
    // The client hung up early: nginx got no further than the socket buffers.
    EXPECT_GE(sent, 0);
    EXPECT_LT(sent, static_cast<long long>(served.size() / 2));
}

// nginx with a certificate made here for 127.0.0.1, which only the CA file setting trusts.
class HttpsRedirectTest : public TransferLimitsTest {
  public:
    void SetUp() override {
        TransferLimitsTest::SetUp();
        const std::string cert = dir_ + "/tls.pem", key = dir_ + "/tls.key";
        std::string output;
        ASSERT_EQ(RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "
                             "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                                 key + " -out " + cert,
                             &output),
                  0)
            << output;
        caFile_ = cert;
        // Both servers: "/plain/..." goes to the plain server, "/moved/..." to the same one.
        const std::string directives =
            "    rewrite ^/plain/(.*)$ http://127.0.0.1:" + std::to_string(nginx_->port()) +
            "/$1 redirect;\n    rewrite ^/moved/(.*)$ $scheme://127.0.0.1:$server_port/$1 "
            "redirect;\n";
        tls_ = std::make_unique<NginxServer>(dir_ + "/www", dir_ + "/nginx-tls",
                                             NginxOptions{cert, key, directives});
        plain_ = std::make_unique<NginxServer>(dir_ + "/www", dir_ + "/nginx-plain",
                                               NginxOptions{"", "", directives});
    }
    void TearDown() override {
        tls_.reset();
        plain_.reset();
        TransferLimitsTest::TearDown();
    }

    std::string caFile_;
    std::unique_ptr<NginxServer> tls_;
    std::unique_ptr<NginxServer> plain_;
};

TEST_F(HttpsRedirectTest, HttpsNeverFollowsARedirectToHttp) {
    Publish(kRelease1, "1.0");
    struct Case {
        const char* name;
        std::string url;
        bool trusted;
        const char* error;  // nullptr: installs
    };
    const Case cases[] = {
        {"https", tls_->url(), true, nullptr},
        {"https to http", tls_->url() + "/plain", true,
         "refused a redirect from https to another scheme"},
        {"https to https", tls_->url() + "/moved", true, nullptr},
        {"http to http", plain_->url() + "/moved", false, nullptr},
        {"certificate not trusted", tls_->url(), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(persistent_);
        std::filesystem::create_directories(persistent_);
        auto settings = Settings(c.url);
        if (c.trusted)
            settings.caFile = caFile_;
        auto result = net::Updater(persistent_, settings).Check();
        if (!c.error) {
            ASSERT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
            EXPECT_EQ(PersistentFiles(persistent_), Digests(kRelease1));
            continue;
        }
        EXPECT_EQ(result.outcome, net::UpdateOutcome::Failed);
        EXPECT_THAT(result.error, HasSubstr(c.error));
        EXPECT_TRUE(PersistentFiles(persistent_).empty());
    }
    // Refused at once, not retried: nginx answered the downgrading request once.
    int downgrades = 0;
    for (const auto& r : tls_->Requests())
        downgrades += r.uri.starts_with("/plain/") ? 1 : 0;
    EXPECT_EQ(downgrades, 1);
}

}  // namespace
