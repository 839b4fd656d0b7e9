// The folders the delivery is given: which paths a release may name, which of them are code,
// and the setups it refuses.
#include <gmock/gmock.h>

#include "net/NetError.h"
#include "update/BootFolders.h"

namespace {

using ::testing::HasSubstr;

TEST(DeliveryFolders, ReleasePathsAreOneOfTheBootFoldersAndAPlainName) {
    struct Case {
        std::string path;
        bool ok;
    };
    // The path with a zero byte needs its length of 21 spelled out, since a plain literal would
    // end at "AssetbundlesCache/a" and be accepted; that is also why `path` is a std::string.
    // Matching is case-sensitive, a name starting with two dots is refused even though it is not
    // the parent folder, and the delivery's own state folder is no release folder.
    const Case cases[] = {
        {"AssetbundlesCache/scenes_core", true},
        {"HotUpdateDlls/Assembly-CSharp.dll", true},
        {"AOTMetadata/aot_core.dll.bytes", true},
        {"AssetbundlesCache/", false},
        {"AssetbundlesCache", false},
        {"AssetbundlesCache/a/b", false},
        {"AssetbundlesCache/..", false},
        {"AssetbundlesCache/.", false},
        {"AssetbundlesCache/..hidden", false},
        {"AssetbundlesCache//a", false},
        {"AssetbundlesCache\\a", false},
        {std::string("AssetbundlesCache/a\0b", 21), false},
        {"AssetbundlesCache/a\x1b[2J", false},
        {"/AssetbundlesCache/a", false},
        {"assetbundlescache/a", false},
        {"HotUpdateState/release.json", false},
        {"../AssetbundlesCache/a", false},
        {"a", false},
    };
    const net::DeliveryFolders folders = update::BootFolders();
    for (const auto& c : cases)
        EXPECT_EQ(folders.IsReleasePath(c.path), c.ok) << c.path;
}

// Names are matched whole, not by prefix: HotUpdateDllsOld and hotupdate_v2 each begin like a code
// name and are still not code. A folder's bare name is not code either, as it names no file in it.
TEST(DeliveryFolders, CodeIsEveryFileOfTheCodeFoldersAndTheCodeBundlesOnly) {
    struct Case {
        const char* path;
        bool code;
    };
    const Case cases[] = {
        {"HotUpdateDlls/Assembly-CSharp.dll", true},     {"AOTMetadata/aot_core.dll.bytes", true},
        {"AssetbundlesCache/hotupdate", true},           {"AssetbundlesCache/aotmetadata", true},
        {"AssetbundlesCache/scenes_core", false},        {"AssetbundlesCache/hotupdate_v2", false},
        {"HotUpdateDllsOld/Assembly-CSharp.dll", false}, {"HotUpdateDlls", false},
    };
    const net::DeliveryFolders folders = update::BootFolders();
    for (const auto& c : cases)
        EXPECT_EQ(folders.IsCode(c.path), c.code) << c.path;
}

TEST(DeliveryFolders, FoldersTheDeliveryCannotUseAreRefusedWithTheReason) {
    struct Case {
        const char* name;
        net::DeliveryFolders folders;
        const char* error;
    };
    // Each row breaks one rule. 'B' is a plain name, so only its second use as a release folder
    // can be refused, and 'A/state' fails for being nested although its parent is a release
    // folder.
    const Case cases[] = {
        {"nothing given", {}, "no folder for its own records"},
        {"state among the release folders",
         {.release = {"A", "B"}, .state = "B"},
         "'B' is also a release folder"},
        {"state outside the persistent folder",
         {.release = {"A"}, .state = ".."},
         "'..' is not a plain folder name"},
        {"nested state",
         {.release = {"A"}, .state = "A/state"},
         "'A/state' is not a plain folder name"},
        {"empty release folder", {.release = {""}, .state = "S"}, "'' is not a plain folder name"},
    };
    for (const auto& c : cases) {
        try {
            c.folders.Validate();
            ADD_FAILURE() << "accepted: " << c.name;
        } catch (const net::NetError& e) {
            EXPECT_THAT(e.message(), HasSubstr(c.error)) << c.name;
        }
    }
    // The counterpart to the refusals: a Validate that threw for everything would fail here.
    EXPECT_NO_THROW(update::BootFolders().Validate());
}

}  // namespace
