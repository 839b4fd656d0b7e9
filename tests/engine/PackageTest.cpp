// The device: a package folder or APK with a persistent-data folder, what Application then
// reports, and the package's built-in content.
#include "engine/Package.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "StorageTestSupport.h"
#include "core/File.h"
#include "engine/Application.h"
#include "engine/ZipWriter.h"

namespace {

using namespace storage_test;
namespace fs = std::filesystem;

class PackageTest : public StorageTest {};

TEST_F(PackageTest, AnApkDeviceIsAndroidWithAJarStreamingLocationThatFileExistsNeverFinds) {
    TempDir dir;
    engine::Device::Open(DeviceApk(), dir / "files");
    std::string apk = fs::absolute(DeviceApk()).lexically_normal().string();
    EXPECT_EQ(engine::Application::platform(), "Android");
    EXPECT_EQ(engine::Application::streamingAssetsPath(), "jar:file://" + apk + "!/assets");
    EXPECT_EQ(engine::Application::persistentDataPath(), dir / "files");
    EXPECT_TRUE(fs::is_directory(dir / "files"));
    std::string mapping =
        engine::Application::streamingAssetsPath() + "/HybridCLRPrefabMapping.txt";
    EXPECT_FALSE(core::File::Exists(mapping));
    EXPECT_FALSE(core::File::Exists(engine::Application::streamingAssetsPath() +
                                    "/AssetbundlesCache/scenes_core"));
    // ... and yet the engine's own bundle open reads it there, in place.
    auto bundle = engine::ResourceBundle::LoadFromFile(engine::Application::streamingAssetsPath() +
                                                       "/AssetbundlesCache/scenes_core");
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->name(), "scenes_core");
}

TEST_F(PackageTest, AFolderDeviceHasAPlainStreamingFolder) {
    TempDir dir;
    engine::Device::Open(DeviceFolder(), dir / "files");
    std::string folder = fs::absolute(DeviceFolder()).lexically_normal().string();
    EXPECT_EQ(engine::Application::platform(), "Linux");
    EXPECT_EQ(engine::Application::streamingAssetsPath(), folder + "/assets");
    EXPECT_TRUE(core::File::Exists(engine::Application::streamingAssetsPath() +
                                   "/HybridCLRPrefabMapping.txt"));
    engine::Device::Close();
    EXPECT_EQ(engine::Device::package(), nullptr);
    EXPECT_EQ(engine::Application::streamingAssetsPath(), "");
}

TEST_F(PackageTest, BothFormsListTheSameBuiltInContentAndSceneListOrder) {
    auto folder = engine::Package::Open(DeviceFolder());
    auto apk = engine::Package::Open(DeviceApk());
    EXPECT_FALSE(folder->isApk());
    EXPECT_TRUE(apk->isApk());
    for (auto* package : {folder.get(), apk.get()}) {
        EXPECT_EQ(package->scenes(),
                  (std::vector<std::string>{"Scenes/Boot.scene", "Scenes/SceneLogo.scene"}));
        auto bytes = package->ReadBuiltin("Resources/Config.txt");
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "built-in configuration\n");
        EXPECT_THROW(package->ReadBuiltin("Resources/Absent.txt"), core::IoError);
        EXPECT_THROW(package->ReadBuiltin("../assets/HybridCLRPrefabMapping.txt"), core::IoError);
    }
    EXPECT_EQ(folder->builtins().size(), apk->builtins().size());
}

TEST_F(PackageTest, AMissingOrDamagedPackageIsAnErrorAndLeavesThePreviousDevice) {
    TempDir dir;
    engine::Device::Open(DeviceFolder(), dir / "files");
    core::File::WriteAllBytes(dir / "broken.apk", "PK not really");
    fs::create_directories(dir / "no-assets");
    for (std::string package : {dir / "absent.apk", dir / "broken.apk", dir / "no-assets"})
        EXPECT_THROW(engine::Device::Open(package, dir / "files2"), core::Error) << package;
    EXPECT_EQ(engine::Application::platform(), "Linux");
    ASSERT_NE(engine::Device::package(), nullptr);
}

TEST_F(PackageTest, AHostileApkEntryNameIsLeftOut) {
    TempDir dir;
    engine::LogCapture log;
    engine::ZipWriter zip(dir / "app.apk");
    zip.AddBytes("assets/x.txt", "x", engine::ZipWriter::Method::Deflate);
    zip.AddBytes("builtin/../evil.scene", "{}", engine::ZipWriter::Method::Deflate);
    zip.AddBytes("builtin/Scenes/Good.scene", R"({"objects": []})",
                 engine::ZipWriter::Method::Deflate);
    zip.Commit();
    auto package = engine::Package::Open(dir / "app.apk");
    EXPECT_EQ(package->scenes(), (std::vector<std::string>{"Scenes/Good.scene"}));
    EXPECT_TRUE(AnyContains(log.texts(engine::LogChannel::Warning), {"../evil.scene"}));
}

}  // namespace
