// Shader checks and the warm-up over loaded bundles and the built-in content.
#include "engine/Shader.h"

#include <gtest/gtest.h>

#include "StorageTestSupport.h"

namespace {

using namespace storage_test;

class ShaderTest : public StorageTest {};
// Separate from ShaderTest because the warm-up depends on how content is stored, while the source
// check needs no device.
class ShaderWarmup : public StorageTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ShaderWarmup, PreparesEveryShaderOfBundlesAndBuiltInsOnceEach) {
    TempDir dir;
    engine::Device::Open(GetParam() ? DeviceApk() : DeviceFolder(), dir / "files");
    // The result counts the shaders prepared by this call, not all that are ready. This first call
    // also takes the built-in shader out of the later counts.
    EXPECT_EQ(engine::Shader::WarmupAllShaders(), 1) << "the built-in shader alone";
    auto bundle = engine::ResourceBundle::LoadFromFile(GetParam() ? ApkBundle("resprefab_ui")
                                                                  : FolderBundle("resprefab_ui"));
    ASSERT_TRUE(bundle);
    engine::LogCapture log;
    // Of the bundle's shaders, the broken one gives a warning and is not counted.
    EXPECT_EQ(engine::Shader::WarmupAllShaders(), 1) << "the bundle's good shader";
    EXPECT_TRUE(AnyContains(log.texts(engine::LogChannel::Warning), {"Shaders/Broken.shader"}));
    auto ui = bundle->LoadAsset<engine::Shader>("UI");
    ASSERT_TRUE(ui);
    // Loading the asset after the warm-up gives a shader that is already prepared.
    EXPECT_TRUE(ui->prepared());
    EXPECT_EQ(ui->shaderName(), "UI/Default");
    EXPECT_FALSE(bundle->LoadAsset<engine::Shader>("Broken")->prepared());
    log.Clear();
    // The failed shader is remembered as well, so it is neither tried nor reported again.
    EXPECT_EQ(engine::Shader::WarmupAllShaders(), 0);
    EXPECT_TRUE(log.texts(engine::LogChannel::Warning).empty()) << "the broken one warned again";
}

INSTANTIATE_TEST_SUITE_P(FolderAndApk, ShaderWarmup, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Apk" : "Folder"; });

TEST_F(ShaderTest, TheCheckWantsKeywordQuotedNameAndBalancedBody) {
    struct Case {
        const char* source;
        bool good;
    };
    // Blank space before the keyword and a slash in the name are fine. Of the unbalanced bodies,
    // the first leaves one brace open and the second closes one too many.
    const Case cases[] = {
        {R"(Shader "A" { Pass { } })", true},
        {"  \nShader \"A/B\"{}\n", true},
        {R"(Shader "A" { Pass { })", false},
        {R"(Shader "A" { } })", false},
        {R"(Shader A { })", false},
        {R"(Shader "" { })", false},
        {R"(Shader "A")", false},
        {R"(Material "A" { })", false},
        {"", false},
    };
    // Check returns a description of the problem, so an empty result means that the source is
    // good.
    for (const auto& c : cases)
        EXPECT_EQ(engine::Shader::Check(c.source).empty(), c.good) << c.source;
}

}  // namespace
