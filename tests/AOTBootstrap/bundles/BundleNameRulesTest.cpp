/*
 * Checks how a resource path becomes a bundle name, on strings alone and with no bundle file
 * opened. One table feeds paths straight to the inference; a second puts a mapping entry in front
 * of it, which shows where a mapped name wins, where it is redirected and where inference takes
 * over. The remaining tests pin down the edges of the two yes-or-no rules, for names usable as
 * file names and for login panel roots.
 */
#include "AOTBootstrap/bundles/BundleNameRules.h"

#include <gtest/gtest.h>

#include <string>

namespace aot {
namespace {

struct Case {
    const char* path;
    const char* bundle;  // nullptr: no bundle
};

// Without a slash the whole path becomes the suffix, so "ui_root_login" gives
// resprefab_ui_root_login, while "ui_root_login/panel" has a login root as its first segment and
// gives resprefab_ui_login. Other roots that start with "ui_root" share resprefab_ui.
const Case kInference[] = {
    {"joystick", "resprefab_joystick"},
    {"ui_root_login", "resprefab_ui_root_login"},
    {"ui_root_login/panel", "resprefab_ui_login"},
    {"ui_root_tips/a/b", "resprefab_ui_login"},
    {"ui_root_fade/a", "resprefab_ui_login"},
    {"ui_root_messagebox/a", "resprefab_ui_login"},
    {"ui_root_notice/a", "resprefab_ui_login"},
    {"ui_root_main/panel", "resprefab_ui"},
    {"ui_root/panel", "resprefab_ui"},
    {"ui_root_login_x/panel", "resprefab_ui"},
    {"UI_Root_Login/panel", "resprefab_UI_Root_Login"},  // inference changes no case
    {"prefabs/hero/body", "resprefab_hero"},
    {"prefabs/hero", "resprefab_hero"},
    {"prefabs/", "resprefab_"},
    {"prefabs", "resprefab_prefabs"},
    {"prefabsx/hero/body", "resprefab_prefabsx"},  // "prefabs" exactly, not as a prefix
    {"effects/fire/big", "resprefab_effects"},
    {"/x", "resprefab_"},
    {"a//b", "resprefab_a"},
    {"", nullptr},
};

TEST(BundleNameRules, InfersFromTheFirstTwoSegments) {
    for (const Case& c : kInference) {
        std::optional<std::string> got = BundleNameRules::InferBundleName(c.path);
        if (c.bundle == nullptr) {
            EXPECT_FALSE(got) << c.path;
        } else {
            EXPECT_EQ(got.value_or("<none>"), c.bundle) << c.path;
        }
    }
}

struct ResolutionCase {
    const char* key;
    const char* mapped;  // nullptr: key not in the mapping
    const char* bundle;  // nullptr: resolution fails
};

// The redirect needs both a login root followed by a slash and a mapped name of resprefab_ui or
// resprefab_ui_notice; a key without a slash, or one mapped to resprefab_other, keeps its mapped
// name. An empty mapped name still counts as a result.
const ResolutionCase kResolution[] = {
    {"ui_root_notice/board", "resprefab_ui_notice", "resprefab_ui_login"},
    {"ui_root_login/panel", "resprefab_ui", "resprefab_ui_login"},
    {"ui_root_main/panel", "resprefab_ui", "resprefab_ui"},
    {"ui_root_notice", "resprefab_ui_notice", "resprefab_ui_notice"},
    {"ui_root_login", "resprefab_ui", "resprefab_ui"},
    {"ui_root_login/panel", "resprefab_other", "resprefab_other"},
    {"ui_root_login/panel", "resprefab_ui_login", "resprefab_ui_login"},
    {"weird/name", "", ""},
    {"effects/fire", nullptr, "resprefab_effects"},
    {"ui_root_tips/x", nullptr, "resprefab_ui_login"},
    {"", nullptr, nullptr},
    {"", "resprefab_empty", "resprefab_empty"},  // "||"-style line: the empty key is mapped
};

TEST(BundleNameRules, ResolvesMappedNamesFirstAndRedirectsLoginPanels) {
    for (const ResolutionCase& c : kResolution) {
        ResourcePathMap toBundle;
        // Keeps the mapping non-empty, so rows with a null mapped name test an absent key and not
        // an empty map.
        toBundle.Assign("unrelated", "resprefab_x", "X");
        if (c.mapped)
            toBundle.Assign(c.key, c.mapped, "Asset");
        std::string scratch;
        auto got = BundleNameRules::Resolve(c.key, toBundle, scratch);
        if (c.bundle == nullptr) {
            EXPECT_FALSE(got) << c.key;
        } else {
            EXPECT_EQ(std::string(got.value_or("<none>")), c.bundle) << c.key;
        }
    }
}

TEST(BundleNameRules, OnlyPlainNamesBecomeFileNames) {
    for (const char* good : {"resprefab_ui", "resprefab_", "a.b", "x-y_z.1"})
        EXPECT_TRUE(BundleNameRules::IsPlainBundleName(good)) << good;
    for (std::string bad : {"", ".", "..", "../x", "a/b", "a\\b", "a..b", "/abs", "x/"})
        EXPECT_FALSE(BundleNameRules::IsPlainBundleName(bad)) << bad;
    // The explicit length keeps the NUL and the "c" behind it; built from the literal alone, the
    // string would end at "ab".
    EXPECT_FALSE(BundleNameRules::IsPlainBundleName(std::string("ab\0c", 4)));
}

TEST(BundleNameRules, LoginPanelTestIsExact) {
    for (const char* yes :
         {"ui_root_login", "ui_root_tips", "ui_root_fade", "ui_root_messagebox", "ui_root_notice"})
        EXPECT_TRUE(BundleNameRules::IsLoginUIPanel(yes)) << yes;
    for (const char* no : {"UI_ROOT_LOGIN", "ui_root_login ", "ui_root", "ui_root_main", ""})
        EXPECT_FALSE(BundleNameRules::IsLoginUIPanel(no)) << no;
}

}  // namespace
}  // namespace aot
