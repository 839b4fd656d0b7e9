// The built-in resource loader: by path as written, without extension, of the asked type.
#include "engine/Resources.h"

#include <gtest/gtest.h>

#include "StorageTestSupport.h"
#include "engine/GameObject.h"
#include "engine/TextAsset.h"

namespace {

using namespace storage_test;
using engine::Resources;

// The parameter picks the storage: false opens the device as a plain folder, true as an apk. The
// same expectations must hold for both.
class ResourcesTest : public StorageTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ResourcesTest, LoadsByPathAsWrittenAndOnlyOfTheAskedType) {
    // Has to run before Open: with no device, a load gives an empty result instead of throwing.
    EXPECT_FALSE(Resources::Load<engine::TextAsset>("Config")) << "no device yet";
    TempDir dir;
    engine::Device::Open(GetParam() ? DeviceApk() : DeviceFolder(), dir / "files");
    auto panel = Resources::Load<engine::GameObject>("ui_root_login/Panel");
    ASSERT_TRUE(panel);
    // The loaded prefab is a template outside the world; Instantiate makes the copy to use. Its
    // name comes from the content, not from the path "Panel".
    EXPECT_FALSE(panel->inWorld());
    // A second load of the same path must return the same object, not a fresh copy.
    EXPECT_EQ(Resources::Load<engine::GameObject>("ui_root_login/Panel").get(), panel.get());
    EXPECT_EQ(engine::GameObject::Instantiate(*panel)->name(), "BuiltinPanel");
    struct Case {
        const char* path;
        bool found;
    };
    const Case cases[] = {
        {"Config", true},
        {"Config.txt", true},
        {"config", false},
        {"Resources/Config", false},
        {"ui_root_login/Panel", false},  // a prefab, not text
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<bool>(Resources::Load<engine::TextAsset>(c.path)), c.found) << c.path;
    EXPECT_EQ(Resources::Load<engine::TextAsset>("Config")->text(), "built-in configuration\n");
    // Asking for the base type Object also matches the prefab, whereas TextAsset does not.
    EXPECT_TRUE(Resources::Load<engine::Object>("ui_root_login/Panel"));
    EXPECT_FALSE(Resources::Load<engine::GameObject>("UI_ROOT_LOGIN/Panel"));
    engine::Device::Close();
    EXPECT_FALSE(panel) << "closing the device unloads its resources";
}

INSTANTIATE_TEST_SUITE_P(FolderAndApk, ResourcesTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Apk" : "Folder"; });

}  // namespace
