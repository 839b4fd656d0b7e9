// The device: a package folder or APK with a persistent-data folder, what Application then
// reports, and the package's built-in content; aot-pack's bundle, apk and list commands,
// which make them.
#include "storage/Package.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "StorageTestSupport.h"
#include "core/File.h"
#include "engine/Application.h"
#include "engine/Texture2D.h"
#include "pipeline/ZipWriter.h"
#include "storage/BundleArchive.h"
#include "storage/ZipArchive.h"
#include "testing/Emulator.h"

namespace {

using namespace storage_test;
namespace fs = std::filesystem;

class PackageTest : public StorageTest {};

TEST_F(PackageTest, AnApkDeviceIsAndroidWithAJarStreamingLocationThatFileExistsNeverFinds) {
    TempDir dir;
    engine::Device::Open(DeviceApk(), dir / "files");
    // The reported path is absolute and normalised, so the expected one is built the same way,
    // whatever form DeviceApk() returns.
    std::string apk = fs::absolute(DeviceApk()).lexically_normal().string();
    EXPECT_EQ(engine::Application::platform(), "Android");
    EXPECT_EQ(engine::Application::streamingAssetsPath(), "jar:file://" + apk + "!/assets");
    EXPECT_EQ(engine::Application::persistentDataPath(), dir / "files");
    // The test does not create this folder; opening the device does.
    EXPECT_TRUE(fs::is_directory(dir / "files"));
    std::string mapping =
        engine::Application::streamingAssetsPath() + "/HybridCLRPrefabMapping.txt";
    // The mapping file is in the package, but a jar location is no file system path, so a plain
    // existence check answers false.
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
    // After closing, the queries still answer, with a null package and an empty path, instead of
    // failing.
    engine::Device::Close();
    EXPECT_EQ(engine::Device::package(), nullptr);
    EXPECT_EQ(engine::Application::streamingAssetsPath(), "");
}

TEST_F(PackageTest, BothFormsListTheSameBuiltInContentAndSceneListOrder) {
    auto folder = storage::Package::Open(DeviceFolder());
    auto apk = storage::Package::Open(DeviceApk());
    EXPECT_FALSE(folder->isApk());
    EXPECT_TRUE(apk->isApk());
    // Folder and APK go through the same checks, so a difference between the two readers shows up
    // here.
    for (auto* package : {folder.get(), apk.get()}) {
        EXPECT_EQ(package->scenes(),
                  (std::vector<std::string>{"Scenes/Boot.scene", "Scenes/SceneLogo.scene"}));
        auto bytes = package->ReadBuiltin("Resources/Config.txt");
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "built-in configuration\n");
        EXPECT_THROW(package->ReadBuiltin("Resources/Absent.txt"), core::IoError);
        // The folder test above finds this file under assets. Built-in reads refuse to climb out
        // to it and report the same error type as for an absent name.
        EXPECT_THROW(package->ReadBuiltin("../assets/HybridCLRPrefabMapping.txt"), core::IoError);
    }
    EXPECT_EQ(folder->builtins().size(), apk->builtins().size());
}

TEST_F(PackageTest, AMissingOrDamagedPackageIsAnErrorAndLeavesThePreviousDevice) {
    TempDir dir;
    engine::Device::Open(DeviceFolder(), dir / "files");
    // Three different failures are set up: a path that does not exist, a file that begins like a
    // zip but is none, and a folder without assets.
    core::File::WriteAllBytes(dir / "broken.apk", "PK not really");
    fs::create_directories(dir / "no-assets");
    for (std::string package : {dir / "absent.apk", dir / "broken.apk", dir / "no-assets"})
        EXPECT_THROW(engine::Device::Open(package, dir / "files2"), core::Error) << package;
    // Linux is the folder device's platform, so the failed opens did not replace or close it.
    EXPECT_EQ(engine::Application::platform(), "Linux");
    ASSERT_NE(engine::Device::package(), nullptr);
}

TEST_F(PackageTest, AHostileApkEntryNameIsLeftOut) {
    TempDir dir;
    pipeline::ZipWriter zip(dir / "app.apk");
    zip.AddBytes("assets/x.txt", "x", pipeline::ZipWriter::Method::Deflate);
    // The writer accepts the name as given. The package leaves this entry out with a warning and
    // still opens, so Good.scene is listed.
    zip.AddBytes("builtin/../evil.scene", "{}", pipeline::ZipWriter::Method::Deflate);
    zip.AddBytes("builtin/Scenes/Good.scene", R"({"objects": []})",
                 pipeline::ZipWriter::Method::Deflate);
    zip.Commit();
    auto package = storage::Package::Open(dir / "app.apk");
    EXPECT_EQ(package->scenes(), (std::vector<std::string>{"Scenes/Good.scene"}));
    EXPECT_TRUE(AnyContains(package->warnings(), {"../evil.scene"}));
}

// An exit of -1 means that the pipe could not be opened or the command did not end normally. It
// cannot be confused with the 0, 1 and 2 the tests expect.
struct PackRun {
    int exit = -1;
    std::string output;  // stdout and stderr
};

// Runs aot-pack through the shell and collects its output and exit code. Each argument is wrapped
// in single quotes, which keeps spaces and backslashes intact, so an argument must not contain a
// single quote itself.
PackRun Pack(const std::vector<std::string>& args) {
    // Without AOT_BIN the tool is looked for in bin, relative to the working directory.
    const char* bin = std::getenv("AOT_BIN");
    std::string command =
        testing_support::ShellLaunch(std::string(bin ? bin : "bin") + "/aot-pack");
    for (const auto& a : args)
        command += " '" + a + "'";
    command += " 2>&1";
    PackRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    // fread returns 0 at the end of the output, which ends the loop. Appending exactly n bytes
    // means the buffer needs no terminator.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        run.output.append(buffer, n);
    // The pipe is read to its end before this, since pclose waits for the command and a command
    // blocked on a full pipe would not finish.
    int status = ::pclose(pipe);
    // WEXITSTATUS has a meaning only when WIFEXITED holds; otherwise the result is -1.
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Creates the parent folders first, so tests can name nested paths in an empty temporary folder.
void Write(const std::string& path, std::string_view bytes) {
    fs::create_directories(fs::path(path).parent_path());
    core::File::WriteAllBytes(path, bytes);
}

class PackTool : public StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        // The byte lengths of these files are part of the expected listing: this text is 17 bytes,
        // the scene and the shader 15 each, the notes 5. Editing one means editing the listing
        // too.
        Write(src_ / "Prefabs/Panel.prefab", R"({"name": "Panel"})");
        Write(src_ / "Scenes/Main.scene", R"({"objects": []})");
        Write(src_ / "UI.shader", R"(Shader "UI" { })");
        // The four letters stand in for the four bytes of a single pixel. The listing shows 20
        // bytes, so the encoding adds 16.
        Write(src_ / "Icon.tex", engine::Texture2D::Encode(1, 1, "RGBA"));
        Write(src_ / "Data/notes.txt", "notes");
    }
    TempDir src_;
    TempDir out_;
};

TEST_F(PackTool, BundleTypesAssetsByExtensionAndListShowsPathTypeAndSize) {
    // Both rounds must print the same listing, because the sizes shown are those of the content
    // and not of its compressed form.
    for (bool compress : {false, true}) {
        std::string bundle = out_ / (compress ? "ui_z" : "ui");
        std::vector<std::string> args = {"bundle",       bundle,   "--name",
                                         "resprefab_ui", "--from", src_.str()};
        if (compress)
            args.push_back("--compress");
        PackRun made = Pack(args);
        ASSERT_EQ(made.exit, 0) << made.output;
        PackRun listed = Pack({"list", bundle});
        ASSERT_EQ(listed.exit, 0) << listed.output;
        // The lines are sorted by path, not by the order in which SetUp wrote the files: Data
        // comes first although Panel.prefab was written first.
        EXPECT_EQ(listed.output,
                  "bundle resprefab_ui\n"
                  "Data/notes.txt\tTextAsset\t5\n"
                  "Icon.tex\tTexture2D\t20\n"
                  "Prefabs/Panel.prefab\tGameObject\t17\n"
                  "Scenes/Main.scene\tScene\t15\n"
                  "UI.shader\tShader\t15\n");
        auto zip = storage::ZipArchive::OpenFile(bundle);
        // A bundle is itself a zip with its assets below content/, so the effect of --compress can
        // be read from the entry directly.
        auto notes = zip->Stat(*zip->Find("content/Data/notes.txt"));
        EXPECT_EQ(notes.stored, !compress);
        EXPECT_EQ(notes.deflated, compress);
    }
}

TEST_F(PackTool, ApkStoresBundlesSoTheyOpenInPlaceAndDeflatesTheRest) {
    TempDir assets;
    TempDir builtin;
    fs::create_directories(assets / "AssetbundlesCache");
    // The bundle has to exist before the apk command packs the assets folder. It is compressed
    // inside, while its own entry in the APK is still expected to be stored.
    ASSERT_EQ(Pack({"bundle", assets / "AssetbundlesCache/resprefab_ui", "--name", "resprefab_ui",
                    "--compress", "--from", src_.str()})
                  .exit,
              0);
    // A run of one letter shrinks well, and the listing must still give the full 1000 bytes next
    // to the word deflated.
    Write(assets / "HybridCLRPrefabMapping.txt", std::string(1000, 'm'));
    Write(builtin / "Scenes/Boot.scene", R"({"objects": [{"name": "Boot"}]})");
    std::string apk = out_ / "app.apk";
    PackRun made = Pack({"apk", apk, "--assets", assets.str(), "--builtin", builtin.str()});
    ASSERT_EQ(made.exit, 0) << made.output;

    PackRun listed = Pack({"list", apk});
    ASSERT_EQ(listed.exit, 0) << listed.output;
    // The tab after the name makes the match end at the full path, so a longer name cannot satisfy
    // it.
    EXPECT_NE(listed.output.find("assets/AssetbundlesCache/resprefab_ui\t"), std::string::npos);
    EXPECT_NE(listed.output.find("assets/HybridCLRPrefabMapping.txt\t1000\tdeflated"),
              std::string::npos)
        << listed.output;
    EXPECT_NE(listed.output.find("builtin/Scenes/Boot.scene\t"), std::string::npos);
    auto zip = storage::ZipArchive::OpenFile(apk);
    // Stored means the bundle's bytes lie unchanged in the APK, so it can be read there without
    // unpacking it first.
    EXPECT_TRUE(zip->Stat(*zip->Find("assets/AssetbundlesCache/resprefab_ui")).stored);

    // Has the same form as the streaming location of an APK device. The library and the list
    // command must both accept it.
    std::string location = "jar:file://" + apk + "!/assets/AssetbundlesCache/resprefab_ui";
    EXPECT_EQ(storage::BundleArchive::Open(location)->name(), "resprefab_ui");
    PackRun inner = Pack({"list", location});
    EXPECT_EQ(inner.exit, 0) << inner.output;
    EXPECT_NE(inner.output.find("bundle resprefab_ui\n"), std::string::npos) << inner.output;
    auto package = storage::Package::Open(apk);
    EXPECT_EQ(package->scenes(), (std::vector<std::string>{"Scenes/Boot.scene"}));
}

TEST_F(PackTool, BadInputExitsNonZeroWithAMessageAndLeavesNoOutputBehind) {
    // Serves as bad input for two commands, and is also the one file allowed to remain in out_ at
    // the end.
    Write(out_ / "not-a-zip", "plain text");
    TempDir awkward;
    // The C++ escape gives a single backslash, which Linux allows in a file name but the bundle
    // command refuses.
    Write(awkward / "a\\b.txt", "a backslash in a file name");
    // In the table, exit 2 goes with a faulty command line: an option missing, unknown or without
    // a value, or a path that does not exist. Exit 1 goes with values that were given but cannot
    // be used, such as a bad bundle name or a file that is no zip.
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* says;
    };
    // The bundle and apk cases share this output path inside out_, so one look at the folder after
    // the loop covers them together.
    const std::string out = out_ / "result";
    const Case cases[] = {
        {{"bundle", out, "--name", "x"}, 2, "--from is required"},
        {{"bundle", out, "--from", src_.str()}, 2, "--name is required"},
        {{"bundle", out, "--name", "x", "--from"}, 2, "--from needs a value"},
        {{"bundle", out, "--name", "x", "--level", "9", "--from", src_.str()},
         2,
         "unknown option --level"},
        {{"bundle", out, "--name", "../x", "--from", src_.str()}, 1, "not a plain name"},
        {{"bundle", out, "--name", "x", "--from", out_ / "absent"}, 2, "no such file"},
        {{"bundle", out, "--name", "x", "--from", out_ / "not-a-zip"}, 1, "is not a folder"},
        {{"bundle", out, "--name", "x", "--from", awkward.str()}, 1, "backslash"},
        {{"apk", out}, 2, "--assets is required"},
        {{"apk", out, "--assets", out_ / "absent"}, 2, "no such file"},
        {{"apk", out, "--assets", src_.str(), "--builtin", out_ / "absent"}, 2, "absent"},
        {{"list"}, 2, "FILE is required"},
        {{"list", out_ / "absent"}, 2, "no such file"},
        {{"list", out_ / "not-a-zip"}, 1, "not-a-zip"},
        // A URL names a release catalog, fetched from there.
        {{"list", "http://127.0.0.1:9/x"}, 1, "cannot download http://127.0.0.1:9/x/catalog.json"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        PackRun run = Pack(c.args);
        EXPECT_EQ(run.exit, c.exit) << line << "\n" << run.output;
        // says is searched for as a part of the combined output, so the wording around it may
        // vary.
        EXPECT_NE(run.output.find(c.says), std::string::npos) << line << "\n" << run.output;
    }
    std::vector<std::string> left;
    // Lists the whole folder instead of testing for result, so a temporary file under another name
    // is caught as well.
    for (const auto& entry : fs::directory_iterator(out_.str()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, (std::vector<std::string>{"not-a-zip"})) << "a partial or temporary file";
}

}  // namespace
