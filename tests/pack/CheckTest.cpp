// aot-pack check on a package that boots, and on that package broken one way at a time.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "AOTBootstrap/bundles/EssentialBundleNames.h"
#include "PackTool.h"
#include "pipeline/BundleWriter.h"
#include "pipeline/ImageSigner.h"
#include "pipeline/PrivateKey.h"
#include "pipeline/ZipWriter.h"
#include "runtime/SignedImage.h"

namespace {

namespace fs = std::filesystem;
using packtest::Pack;
using packtest::Read;
using packtest::TempDir;
using packtest::Write;

// GameStartup is given no fields here, so this scene leaves mainSceneName unset. The case about a
// main scene that exists nowhere writes the same component with that field filled in.
const std::string kBootScene =
    R"({"objects": [{"name": "Boot", "components": [{"type": "GameStartup"}]}]})";
// A component type of the module, on a child object.
const std::string kMainScene =
    R"({"objects": [{"name": "Root", "children": [{"name": "Logo", "components": )"
    R"([{"type": "SceneController_Logo", "fields": {"framesToRun": 3}}]}]}]})";

// The false argument keeps the entries uncompressed. FlipInFile depends on that, since it looks
// for an asset's plain text in the bundle file. Called on a path that already holds a bundle, this
// replaces it, which is how the cases below swap the contents of a good package.
void WriteBundle(const std::string& path, const std::string& name,
                 const std::vector<std::pair<std::string, std::string>>& assets) {
    // Bundle paths lie several folders below a fresh temporary directory, so the folders have to
    // exist before the writer opens its file. Folders that are already there are left as they are.
    fs::create_directories(fs::path(path).parent_path());
    pipeline::BundleWriter bundle(path, name, false);
    for (const auto& [asset, bytes] : assets)
        bundle.AddBytes(asset, bytes);
    bundle.Commit();
}

// The sample's module, unsigned: a real library whose build stored its types (it declares the
// component type SceneController_Logo).
const std::string& ModulePayload() {
    // A function-local static is filled on the first call and kept for the whole run, so the
    // library is read and parsed once and the returned reference stays valid across tests.
    static const std::string payload = [] {
        auto image = packtest::Read(std::string(AOT_SAMPLE_MODULE_DIR) + "/Assembly-CSharp.dll");
        // Parsing cuts off the signature the sample was built with and leaves the bare library.
        // Tests can then sign it with their own keys, or pack it with no signature at all.
        auto bytes =
            runtime::SignedImage::Parse(
                std::span(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()))
                .payload();
        return std::string(bytes.begin(), bytes.end());
    }();
    return payload;
}

// Returns the complete image, payload and signature trailer together, ready to be stored as an
// asset or a loose file.
std::string Signed(const pipeline::PrivateKey& key, const std::string& payload) {
    auto image = pipeline::ImageSigner::Sign(
        std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()), {}, key);
    return std::string(image.begin(), image.end());
}

// Flips bytes of the first stored copy of `text` in the file, as a damaged download would.
void FlipInFile(const std::string& path, const std::string& text) {
    std::string bytes = Read(path);
    auto at = bytes.find(text);
    ASSERT_NE(at, std::string::npos);
    // Flipping bits in place keeps the file length and every offset in the archive, so the bundle
    // still opens and the damage shows when the entry is read. For "SceneController" the steps 0,
    // 3, 6, 9 and 12 change five letters and give "sceNeCOntRolLer".
    for (std::size_t i = 0; i < text.size(); i += 3)
        bytes[at + i] ^= 0x20;
    Write(path, bytes);
}

// Every test starts from its own freshly built package and two new key pairs. The package is
// signed with dev.key, so a run that trusts dev.pub passes until a test breaks something. The keys
// live in a separate directory to keep them out of the package being checked.
class Check : public testing::Test {
  protected:
    // A package that passes: the boot scene, the core scenes, a signed module in the hotupdate
    // bundle, every essential bundle, a mapping and a metadata file list.
    void SetUp() override {
        ASSERT_EQ(Pack({"keygen", keys / "dev.key", keys / "dev.pub"}).exit, 0);
        ASSERT_EQ(Pack({"keygen", keys / "other.key", keys / "other.pub"}).exit, 0);
        // The key is read back from the file keygen wrote, so whatever it signs matches the
        // dev.pub that tests pass as --trusted-key.
        devKey = std::make_unique<pipeline::PrivateKey>(
            pipeline::PrivateKey::FromFile(keys / "dev.key"));
        Write(pkg / "builtin/scenes.txt", "Scenes/Boot.scene\n");
        Write(pkg / "builtin/Scenes/Boot.scene", kBootScene);
        // The scene names SceneController_Logo, which the module packed in the next step declares.
        // Swapping either one for something unrelated would add a finding about an unknown
        // component type.
        WriteBundle(Bundle("scenes_core"), "scenes_core", {{"Scenes/SceneLogo.scene", kMainScene}});
        WriteBundle(Bundle("hotupdate"), "hotupdate",
                    {{"Assembly-CSharp.dll.bytes", Signed(*devKey, ModulePayload())}});
        // Cases below copy resprefab_outlog and remove resprefab_character, and both come from
        // this loop. The prefab has a name and no components, so it asks nothing of the module.
        for (std::string_view name : aot::kEssentialBundleNames)
            WriteBundle(Bundle(std::string(name)), std::string(name),
                        {{"Prefab.prefab", R"({"name": "P"})"}});
        // One line has blanks around the separators and the other has none. Both must pass,
        // because fields are trimmed before they are compared.
        Write(pkg / "assets/HybridCLRPrefabMapping.txt",
              "# resource path | bundle | asset\n"
              "ui_root_login/panel | resprefab_ui_login | Prefab.prefab\n"
              "joystick|resprefab_joystick|Prefab.prefab\n");
        Write(pkg / "assets/AOTMetadata/filelist.txt", "aot_core.dll.bytes\n");
        Write(pkg / "assets/AOTMetadata/aot_core.dll.bytes", "image");
    }
    std::string Bundle(const std::string& name) {
        return pkg / ("assets/AssetbundlesCache/" + name);
    }
    // Extra options go after the package path. The first test also calls Pack directly with
    // options in front, so both orders are covered.
    packtest::Result Run(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"check", pkg.path().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return Pack(args);
    }
    TempDir pkg;
    TempDir keys;
    // Held by pointer because the key can't be loaded until SetUp has run keygen.
    std::unique_ptr<pipeline::PrivateKey> devKey;
};

TEST_F(Check, APackageThatBootsHasNoFindingsAsAFolderAndAsAnApk) {
    auto folder = Run({"--trusted-key", keys / "dev.pub"});
    EXPECT_EQ(folder.exit, 0) << folder.out;
    EXPECT_EQ(folder.out, "");
    // Options before the package, as a reader types them.
    auto json =
        Pack({"check", "--log", "json", pkg.path().string(), "--trusted-key", keys / "dev.pub"});
    EXPECT_EQ(json.exit, 0) << json.err;
    // JSON output is one object for each finding, so a clean package prints nothing at all, not an
    // empty list.
    EXPECT_EQ(json.out, "");
    TempDir out;
    // The archive is built by the tool's own apk command from the same two folders, so the folder
    // and the APK must be judged alike.
    ASSERT_EQ(
        Pack({"apk", out / "app.apk", "--assets", pkg / "assets", "--builtin", pkg / "builtin"})
            .exit,
        0);
    auto apk = Pack({"check", out / "app.apk", "--trusted-key", keys / "dev.pub"});
    EXPECT_EQ(apk.exit, 0) << apk.out << apk.err;
    EXPECT_EQ(apk.out, "");
}

TEST_F(Check, EachBreakageIsOneLineNamingTheFileAndTheReason) {
    const std::string mapping = "assets/HybridCLRPrefabMapping.txt";
    const std::string fileList = "assets/AOTMetadata/filelist.txt";
    // Each breakIt runs against the intact package, not when the table is built, because the
    // lambdas capture the fixture by reference. They may therefore use paths and keys freely but
    // must not count on an earlier case.
    struct Case {
        const char* what;
        std::function<void()> breakIt;
        std::string line;  // the start of the lines expected, one for each finding
        // In this table a finding marked error goes with exit code 1, while cases that give
        // nothing but warnings exit with 0.
        int exit;
    };
    const Case cases[] = {
        {"a bundle that does not open", [&] { Write(Bundle("resprefab_junk"), "junk"); },
         "error: assets/AssetbundlesCache/resprefab_junk: does not open as a bundle", 1},
        {"a bundle under another name",
         [&] { fs::copy(Bundle("resprefab_outlog"), Bundle("resprefab_logs")); },
         "error: assets/AssetbundlesCache/resprefab_logs: the manifest names the bundle "
         "'resprefab_outlog'",
         1},
        {"a mapping line of two fields", [&] { Write(pkg / mapping, "a|b|c\r\nonly|two\r\n"); },
         "warning: " + mapping + ":2: fewer than three", 0},
        {"a blank before '#' makes no comment",
         [&] { Write(pkg / mapping, "# comment|a|b\n # note|on two fields\n"); },
         "warning: " + mapping + ":2: fewer than three", 0},
        {"a mapping key with capitals",
         [&] { Write(pkg / mapping, "\n\nUI/Panel|resprefab_ui|Panel.prefab\n"); },
         "warning: " + mapping + ":3: the key 'UI/Panel' has upper-case letters", 0},
        {"a mapping key given three times",
         [&] { Write(pkg / mapping, "# c\nk|a|x\nj|b|y\n k |c|z\nk|d|w\n"); },
         "warning: " + mapping + ":4: the key 'k' is given again; this line overrides line 2\n" +
             "warning: " + mapping + ":5: the key 'k' is given again; this line overrides line 4",
         0},
        {"a blank file-list name", [&] { Write(pkg / fileList, "aot_core.dll.bytes\n\n"); },
         "warning: " + fileList + ":2: a blank name", 0},
        {"a file-list name with no image", [&] { Write(pkg / fileList, "aot_core.dll.bytes \n"); },
         "warning: " + fileList + ":1: 'aot_core.dll.bytes ' names no image", 0},
        {"no module", [&] { fs::remove(Bundle("hotupdate")); },
         "error: assets/HotUpdateDlls/Assembly-CSharp.dll: the hot-update module "
         "Assembly-CSharp is missing",
         1},
        {"an unsigned module",
         [&] {
             // Replaces the signed hotupdate bundle. The asset is named without the .bytes ending
             // that SetUp uses, so the case also shows that the module is found under this name.
             WriteBundle(Bundle("hotupdate"), "hotupdate",
                         {{"Assembly-CSharp.dll", ModulePayload()}});
         },
         "error: assets/AssetbundlesCache/hotupdate!/Assembly-CSharp.dll: the module is not "
         "signed",
         1},
        {"a module signed by a key not trusted",
         [&] {
             // The bundle from SetUp holds a module signed by the trusted key. It is removed so
             // that the loose file, signed by the other key, is the package's one module.
             auto other = pipeline::PrivateKey::FromFile(keys / "other.key");
             fs::remove(Bundle("hotupdate"));
             Write(pkg / "assets/HotUpdateDlls/Assembly-CSharp.dll",
                   Signed(other, ModulePayload()));
         },
         "error: assets/HotUpdateDlls/Assembly-CSharp.dll: module image is signed by a key "
         "that is not trusted",
         1},
        {"no scene list", [&] { fs::remove(pkg / "builtin/scenes.txt"); },
         "error: builtin/scenes.txt: is missing", 1},
        {"an empty scene list", [&] { Write(pkg / "builtin/scenes.txt", "\n  \n"); },
         "error: builtin/scenes.txt: lists no scene", 1},
        {"a boot scene without the start-up component",
         [&] { Write(pkg / "builtin/Scenes/Boot.scene", R"({"objects": [{"name": "Boot"}]})"); },
         "error: builtin/Scenes/Boot.scene: the boot scene has no GameStartup component", 1},
        {"no core scenes", [&] { fs::remove(Bundle("scenes_core")); },
         "error: assets/AssetbundlesCache/scenes_core: is missing", 1},
        // What used to pass the check and then broke the boot.
        {"a damaged entry in a bundle",
         [&] { FlipInFile(Bundle("scenes_core"), "SceneController"); },
         "error: assets/AssetbundlesCache/scenes_core!/Scenes/SceneLogo.scene: does not read "
         "back: ",
         1},
        {"a main scene that exists nowhere",
         [&] {
             // The field overrides the start-up component's main scene with a name that no scene
             // in the package has. The component sits on an object without a name, which must not
             // matter.
             Write(pkg / "builtin/Scenes/Boot.scene",
                   R"({"objects": [{"components": [{"type": "GameStartup", )"
                   R"("fields": {"mainSceneName": "SceneHome"}}]}]})");
         },
         "error: builtin/Scenes/Boot.scene: the main scene 'SceneHome' "
         "(GameStartup.mainSceneName) is in neither scenes_core nor the built-in scenes",
         1},
        {"a component type that nothing declares",
         [&] {
             // The unknown type is on a child object, so it is found only if the check walks down
             // the prefab's tree and doesn't stop at the root.
             WriteBundle(Bundle("resprefab_ui_login"), "resprefab_ui_login",
                         {{"ui/Panel.prefab",
                           R"({"children": [{"components": [{"type": "Game.LoginPanel"}]}]})"}});
         },
         "error: assets/AssetbundlesCache/resprefab_ui_login!/ui/Panel.prefab: names the "
         "component type 'Game.LoginPanel', which neither the module Assembly-CSharp nor the "
         "precompiled code declares",
         1},
        {"a corrupt module",
         [&] {
             // Dropping the first 4096 bytes leaves the trailer at the end whole, but it now names
             // a longer payload than the file holds. With a payload of 10000 bytes, 5904 would
             // remain while the trailer still says 10000.
             WriteBundle(
                 Bundle("hotupdate"), "hotupdate",
                 {{"Assembly-CSharp.dll.bytes", Signed(*devKey, ModulePayload()).substr(4096)}});
         },
         "error: assets/AssetbundlesCache/hotupdate!/Assembly-CSharp.dll.bytes: the module "
         "image is corrupt, the runtime refuses it: signature trailer names a payload of",
         1},
        {"an essential bundle absent", [&] { fs::remove(Bundle("resprefab_character")); },
         "warning: assets/AssetbundlesCache/resprefab_character: the essential bundle is absent",
         0},
    };
    for (const auto& c : cases) {
        TempDir backup;
        fs::copy(pkg.path(), backup.path(), fs::copy_options::recursive);
        c.breakIt();
        auto run = Run({"--trusted-key", keys / "dev.pub"});
        EXPECT_EQ(run.exit, c.exit) << c.what << "\n" << run.out;
        EXPECT_TRUE(run.out.starts_with(c.line)) << c.what << "\n" << run.out;
        // The expected text has no newline after its last line, hence the plus one. The mapping
        // key given three times has one newline inside its text, so two output lines are required.
        // Without this count, extra findings after the expected prefix would go unnoticed.
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'),
                  std::count(c.line.begin(), c.line.end(), '\n') + 1)
            << c.what << "\n"
            << run.out;
        // The same findings as JSON, one object a line: severity, file, entry, message.
        auto json = Run({"--trusted-key", keys / "dev.pub", "--log", "json"});
        EXPECT_EQ(json.exit, c.exit) << c.what;
        std::istringstream text(run.out), objects(json.out);
        // Walks both outputs in step, so the JSON run must report the findings in the same order
        // as the text run.
        for (std::string line, object; std::getline(text, line);) {
            ASSERT_TRUE(std::getline(objects, object)) << c.what;
            auto finding = nlohmann::json::parse(object);
            std::string where = finding["file"].get<std::string>();
            // The line number appears only for findings that have one, and is tested with
            // contains. The entry may be null, which means the finding concerns the file itself. A
            // scene in a bundle is put back together as file, "!/" and entry.
            if (finding.contains("line"))
                where += ":" + std::to_string(finding["line"].get<int>());
            if (!finding["entry"].is_null())
                where += "!/" + finding["entry"].get<std::string>();
            EXPECT_EQ(finding["severity"].get<std::string>() + ": " + where + ": " +
                          finding["message"].get<std::string>(),
                      line)
                << c.what;
        }
        // The package is deleted before the backup is copied back. Copying over it would leave
        // files a case had added, such as resprefab_junk, and fs::copy without an overwrite option
        // fails on files that already exist.
        fs::remove_all(pkg.path());
        fs::copy(backup.path(), pkg.path(), fs::copy_options::recursive);
    }
}

TEST_F(Check, ModulesAreCheckedAgainstTheTrustedKeysOnlyWhenGiven) {
    auto other = pipeline::PrivateKey::FromFile(keys / "other.key");
    WriteBundle(Bundle("hotupdate"), "hotupdate",
                {{"Assembly-CSharp.dll.bytes", Signed(other, ModulePayload())}});
    EXPECT_EQ(Run().exit, 0) << "signed, and its signature holds";
    EXPECT_EQ(Run({"--trusted-key", keys / "dev.pub"}).exit, 1);
    // The option can be given more than once, and it is enough that one of the keys matches the
    // signer.
    EXPECT_EQ(Run({"--trusted-key", keys / "dev.pub", "--trusted-key", keys / "other.pub"}).exit,
              0);
    std::string altered = Signed(other, ModulePayload());
    // The middle byte falls in the payload, since the trailer at the end is far shorter than the
    // library. The trailer stays readable, so the failure is about the signature and not about a
    // corrupt image.
    altered[altered.size() / 2] ^= 1;
    WriteBundle(Bundle("hotupdate"), "hotupdate", {{"Assembly-CSharp.dll.bytes", altered}});
    // No trusted key is given here, so a signature that doesn't hold is an error even when any
    // signer would be accepted.
    auto run = Run();
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.out.find("signature does not hold"), std::string::npos) << run.out;
}

TEST_F(Check, ACompressedBundleInAnApkIsAnError) {
    TempDir out;
    const std::string apk = out / "app.apk";
    {
        // The APK is put together by hand so that a single bundle can be deflated while everything
        // else is stored. The block closes the writer before the check opens the file.
        pipeline::ZipWriter zip(apk);
        for (const auto& entry : fs::recursive_directory_iterator(pkg.path())) {
            if (!entry.is_regular_file())
                continue;
            // Entry names are relative to the package and use forward slashes on every platform,
            // for example "builtin/scenes.txt". The comparison below relies on that form.
            const std::string name = entry.path().lexically_relative(pkg.path()).generic_string();
            zip.AddFile(name, entry.path().string(),
                        name == "assets/AssetbundlesCache/scenes_core"
                            ? pipeline::ZipWriter::Method::Deflate
                            : pipeline::ZipWriter::Method::Store);
        }
        zip.Commit();
    }
    auto run = Pack({"check", apk});
    EXPECT_EQ(run.exit, 1);
    // The whole output is compared, so compression must be the only finding. The bundle's contents
    // are still good and must not be reported as well.
    EXPECT_EQ(run.out,
              "error: assets/AssetbundlesCache/scenes_core: is compressed in the APK; the engine "
              "opens a bundle in place only when it is stored\n");
}

}  // namespace
