// The player's trust in hot-update modules, through the real aot-player: a module signed by a
// key it was not told to trust, and a module in the persistent folder (where a hot update
// puts it) whose bytes were altered after signing, both stop the boot before the main scene;
// the same files, trusted and intact, boot. Only the options --app, --persistent and
// --trusted-key are used.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

class PlayerTrustTest : public testing::Test {
  protected:
    void SetUp() override {
        const char* bin = std::getenv("AOT_BIN");
        ASSERT_NE(bin, nullptr) << "AOT_BIN names the folder of the built programs";
        bin_ = bin;
        char pattern[] = "/tmp/aot-player-trust-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
    }
    void TearDown() override { fs::remove_all(scratch_); }

    testing_support::ChildOutcome Run(const std::string& program,
                                      std::vector<std::string> args) const {
        return testing_support::RunChild(bin_ / program, std::move(args), scratch_);
    }
    // A boot of the sample APK with the persistent folder as the test left it.
    testing_support::ChildOutcome Boot(const std::vector<std::string>& keys) const {
        std::vector<std::string> args = {"run", "--app", AOT_SAMPLE_APK, "--persistent",
                                         Persistent().string()};
        for (const auto& key : keys) {
            args.push_back("--trusted-key");
            args.push_back(key);
        }
        return Run("aot-player", args);
    }
    fs::path Persistent() const { return scratch_ / "files"; }

    fs::path bin_;
    fs::path scratch_;
};

std::vector<char> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const fs::path& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(PlayerTrustTest, AModuleSignedByAnUntrustedKeyIsRefusedAndTrustingItsSignerBoots) {
    const std::string otherKey = (scratch_ / "other.key").string();
    const std::string otherPub = (scratch_ / "other.pub").string();
    ASSERT_EQ(Run("aot-pack", {"keygen", otherKey, otherPub}).status, 0);

    const auto refused = Boot({otherPub});
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_THAT(refused.output, HasSubstr("W [HotUpdateLoader] Failed to load from AB: module "
                                          "image is signed by a key that is not trusted (key "));
    EXPECT_THAT(refused.output, HasSubstr("E [HotUpdateLoader] ========== NO DLL LOADED!"));
    EXPECT_THAT(refused.output, Not(HasSubstr("Scene loaded successfully")));

    // A key more does no harm: the module's own signer among the trusted boots it.
    fs::remove_all(Persistent());
    const auto trusted = Boot({otherPub, AOT_DEV_PUBLIC_KEY});
    EXPECT_EQ(trusted.status, 0) << trusted.output;
    EXPECT_THAT(trusted.output, HasSubstr("I [GameStartup] Scene loaded successfully: SceneLogo"));
}

TEST_F(PlayerTrustTest, AnAlteredModuleInThePersistentFolderIsRefusedWhereTheIntactOneBoots) {
    // A hot update's "hotupdate" bundle in the persistent folder, made from the sample's
    // module as the device build makes the shipped one.
    const fs::path stage = scratch_ / "stage";
    fs::create_directories(stage);
    const std::vector<char> image =
        ReadAll(fs::path(AOT_SAMPLE_MODULE_DIR) / "Assembly-CSharp.dll");
    ASSERT_GT(image.size(), 4096u);
    fs::copy_file(fs::path(AOT_SAMPLE_MODULE_DIR) / "Assembly-CSharp.pdb",
                  stage / "Assembly-CSharp.pdb.bytes");
    const fs::path bundle = Persistent() / "AssetbundlesCache" / "hotupdate";
    auto install = [&](const std::vector<char>& moduleBytes) {
        fs::remove_all(Persistent());
        fs::create_directories(bundle.parent_path());
        WriteAll(stage / "Assembly-CSharp.dll.bytes", moduleBytes);
        const auto packed = Run("aot-pack", {"bundle", bundle.string(), "--name", "hotupdate",
                                             "--from", stage.string()});
        ASSERT_EQ(packed.status, 0) << packed.output;
    };

    install(image);
    const auto intact = Boot({AOT_DEV_PUBLIC_KEY});
    EXPECT_EQ(intact.status, 0) << intact.output;
    EXPECT_THAT(intact.output,
                HasSubstr("I [HotUpdateLoader] Loading AB from persistent: hotupdate"));
    EXPECT_THAT(intact.output, HasSubstr("I [GameStartup] Scene loaded successfully: SceneLogo"));

    std::vector<char> altered = image;
    altered[altered.size() / 2] ^= 0x01;
    install(altered);
    const auto refused = Boot({AOT_DEV_PUBLIC_KEY});
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_THAT(refused.output,
                HasSubstr("I [HotUpdateLoader] Loading AB from persistent: hotupdate"));
    EXPECT_THAT(refused.output, HasSubstr("W [HotUpdateLoader] Failed to load from AB: module "
                                          "image signature does not verify: the image was "
                                          "altered\n"));
    EXPECT_THAT(refused.output, HasSubstr("E [HotUpdateLoader] ========== NO DLL LOADED!"));
    EXPECT_THAT(refused.output, Not(HasSubstr("Scene loaded successfully")));
}

// The verdict names the refusal, not the "file not found" of the fallback that followed it.
TEST_F(PlayerTrustTest, TheVerdictOfARefusedModuleNamesTheRefusal) {
    const std::string otherKey = (scratch_ / "other.key").string();
    const std::string otherPub = (scratch_ / "other.pub").string();
    ASSERT_EQ(Run("aot-pack", {"keygen", otherKey, otherPub}).status, 0);
    const auto devId = Run("aot-pack", {"key-id", AOT_DEV_PUBLIC_KEY});
    ASSERT_EQ(devId.status, 0);
    const std::string id = devId.output.substr(0, 16);

    // The sample's module, as a hot update in the persistent folder would bring it.
    const std::vector<char> image =
        ReadAll(fs::path(AOT_SAMPLE_MODULE_DIR) / "Assembly-CSharp.dll");
    std::vector<char> altered = image;
    altered[altered.size() / 2] ^= 0x01;
    const std::vector<char> truncated(image.begin() + 4096, image.end());
    auto install = [&](const std::vector<char>* moduleBytes) {
        fs::remove_all(Persistent());
        if (!moduleBytes)
            return;
        const fs::path stage = scratch_ / "stage";
        fs::remove_all(stage);
        fs::create_directories(stage);
        WriteAll(stage / "Assembly-CSharp.dll.bytes", *moduleBytes);
        const fs::path bundle = Persistent() / "AssetbundlesCache" / "hotupdate";
        fs::create_directories(bundle.parent_path());
        ASSERT_EQ(Run("aot-pack",
                      {"bundle", bundle.string(), "--name", "hotupdate", "--from", stage.string()})
                      .status,
                  0);
    };
    struct Case {
        const char* what;
        const std::vector<char>* module;  // null: the package's own
        std::vector<std::string> keys;
        std::string reason;
    };
    const Case cases[] = {
        {"untrusted key",
         nullptr,
         {otherPub},
         "it is signed by key " + id + ", which no --trusted-key names"},
        {"no trusted keys",
         nullptr,
         {},
         "no --trusted-key was given, so no signed module is "
         "accepted"},
        {"bad signature",
         &altered,
         {AOT_DEV_PUBLIC_KEY},
         "its signature (key " + id + ") does not verify: the image was altered after signing"},
        {"corrupt image",
         &truncated,
         {AOT_DEV_PUBLIC_KEY},
         "the image is corrupt (signature trailer names a payload of "},
    };
    for (const auto& c : cases) {
        install(c.module);
        const auto refused = Boot(c.keys);
        EXPECT_EQ(refused.status, 1) << c.what << "\n" << refused.output;
        const std::string verdict = refused.output.substr(refused.output.rfind("aot-player: "));
        EXPECT_THAT(verdict, HasSubstr("stopped before main scene 'SceneLogo' at frame "))
            << c.what;
        EXPECT_THAT(verdict, HasSubstr(": a hot-update module was refused: " + c.reason)) << c.what;
        EXPECT_THAT(verdict, HasSubstr("'aot-pack verify --trusted-key KEY MODULE'")) << c.what;
    }
}

}  // namespace
