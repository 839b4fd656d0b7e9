// The hot-update loader on real devices: signed modules, bundles and metadata images, in
// folder mode and APK mode, read back from the engine log.
#include "AOTBootstrap/hotupdate/HotUpdateLoader.h"

#include "AOTBootstrap/boot/BootStop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "core/File.h"
#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/LogCapture.h"
#include "engine/ResourceBundle.h"
#include "engine/TextAsset.h"
#include "runtime/MetadataImage.h"
#include "runtime/Runtime.h"
#include "support/TestDevice.h"
#include "testing/EngineTestPeer.h"
#include "testing/RuntimeTestPeer.h"

namespace {

using aot::HotUpdateLoader;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing_support::Bytes;
using testing_support::TestDevice;
using Where = TestDevice::Where;

// Bundle assets are handed over as strings while fixtures are read as bytes. Building from the
// iterator range keeps NUL bytes, which a C string conversion would cut at.
std::string AsText(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The variant is a folder of the hotupdate fixtures, so Module("Good", "Assembly-CSharp.pdb")
// reads hotupdate/Good/Assembly-CSharp.pdb. The default file is the module image itself.
Bytes Module(std::string_view variant, std::string_view file = "Assembly-CSharp.dll") {
    return TestDevice::ReadFile(
        TestDevice::Fixture("hotupdate/" + std::string(variant) + "/" + std::string(file)));
}

// Takes the bare module name and adds the suffix, so "aot_core" reads
// hotupdate/metadata/aot_core.dll.bytes.
Bytes Metadata(std::string_view module) {
    return TestDevice::ReadFile(
        TestDevice::Fixture("hotupdate/metadata/" + std::string(module) + ".dll.bytes"));
}

// An image describing more than its module exports: only superset mode accepts it.
Bytes SupersetMetadata(std::string_view module) {
    // Starts from the real image so that the module name and all its true symbols stay, and then
    // adds one name the module lacks. The result is well formed and differs from an acceptable
    // image only in describing too much.
    runtime::MetadataImage image = runtime::MetadataImage::Parse(Metadata(module));
    image.symbols.push_back("zz_not_exported_by_the_module");
    return runtime::MetadataImage::ForModule(image.moduleName, image.symbols).Serialize();
}

class HotUpdateLoaderTest : public testing::Test {
  protected:
    void SetUp() override {
        engine::EngineTestPeer::Reset();
        auto& runtime = runtime::Runtime::Instance();
        runtime::RuntimeTestPeer::ForgetLoadedModules(runtime);
        runtime::RuntimeTestPeer::ForgetSuppliedMetadata(runtime);
        TestDevice::TrustTestModules();
        stops_ = 0;
        aot::BootStop::SetListener([this] { ++stops_; });
    }
    void TearDown() override {
        aot::BootStop::SetListener({});
        engine::ResourceBundle::UnloadAllAssetBundles(false);
        engine::EngineTestPeer::Reset();
    }

    // A loader on a fresh boot object, with the event counted.
    HotUpdateLoader* AddLoader() {
        // The counter is subscribed before a test can add its own handler. The handler captures
        // the fixture, so the loader must not raise its event after the test object is gone.
        auto* loader = engine::GameObject::Create("Boot")->AddComponent<HotUpdateLoader>();
        loader->OnHotUpdateLoaded += [this] { ++raised_; };
        return loader;
    }

    // "I text", "W text", "E text" for every line the loader wrote.
    std::vector<std::string> Lines() const {
        // Filters the captured log by the loader's prefix, so lines of the engine and the runtime
        // don't disturb exact comparisons. The prefix stays in the text: a warning
        // "[HotUpdateLoader] x" is returned as "W [HotUpdateLoader] x". The list is built anew on
        // each call and so shows the log as it is at that moment.
        std::vector<std::string> lines;
        for (const auto& entry : log_.entries()) {
            if (!entry.text.starts_with("[HotUpdateLoader]"))
                continue;
            // Any channel other than Info and Warning is shown as E.
            const char letter = entry.channel == engine::LogChannel::Info      ? 'I'
                                : entry.channel == engine::LogChannel::Warning ? 'W'
                                                                               : 'E';
            lines.push_back(std::string(1, letter) + " " + entry.text);
        }
        return lines;
    }
    // The first line that begins with `first`, and the lines after it: `count` in all, fewer
    // when the log ends sooner; empty when no line begins so.
    std::vector<std::string> LinesFrom(std::string_view first, std::size_t count) const {
        // Works on a local copy, because the iterators below must all belong to one vector and
        // Lines() returns a new one each time.
        auto lines = Lines();
        auto at = std::find_if(lines.begin(), lines.end(),
                               [&](const std::string& line) { return line.starts_with(first); });
        // The count is made signed to match std::distance. When no line matches, the distance is 0
        // and the returned range is empty; with count 4 and two lines left, n is 2.
        const auto n = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(count),
                                                std::distance(at, lines.end()));
        return {at, at + n};
    }
    // Compares the whole line, level letter included. A line that ends in "not found: " therefore
    // matches only when the name after it is empty.
    bool Logged(std::string_view line) const {
        auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    TestDevice device_;
    engine::LogCapture log_;
    int raised_ = 0;
    int stops_ = 0;  // the boot's stops reported
};

TEST_F(HotUpdateLoaderTest, LooseFilesInFolderModeLogTheWholeSuccessSequence) {
    const Bytes image = Module("Good"), symbols = Module("Good", "Assembly-CSharp.pdb");
    device_.Streaming("HotUpdateDlls/Assembly-CSharp.dll", image);
    device_.Streaming("HotUpdateDlls/Assembly-CSharp.pdb", symbols);
    device_.Streaming("AOTMetadata/aot_core.dll.bytes", Metadata("aot_core"));
    device_.Streaming("AOTMetadata/filelist.txt", "aot_core.dll.bytes\nmissing.dll.bytes\n");
    device_.Open();
    const std::string streaming = engine::Application::streamingAssetsPath();
    const std::string persistent = engine::Application::persistentDataPath();

    auto* loader = AddLoader();
    std::string lastLineAtEvent;
    loader->OnHotUpdateLoaded += [&] { lastLineAtEvent = Lines().back(); };
    loader->LoadHotUpdateAssemblies();

    const std::string kb = std::to_string(image.size() / 1024);
    EXPECT_THAT(
        Lines(),
        ElementsAre(
            "I [HotUpdateLoader] ========== Starting hot update assembly loading ==========",
            "I [HotUpdateLoader] Platform: Linux",
            "I [HotUpdateLoader] StreamingAssets: " + streaming,
            "I [HotUpdateLoader] PersistentData: " + persistent,
            "I [HotUpdateLoader] Loading AB from streaming: " + streaming +
                "/AssetbundlesCache/aotmetadata",
            testing::StartsWith(
                "W [HotUpdateLoader] AB not found in streaming: aotmetadata error: "),
            "I [HotUpdateLoader] Loading AOT metadata from: " + streaming + "/AOTMetadata",
            "I [HotUpdateLoader] AOT file list loaded from file: 2 files",
            "I [HotUpdateLoader] AOT metadata files to load: 2",
            "W [HotUpdateLoader] AOT metadata file not found: missing.dll.bytes",
            "I [HotUpdateLoader] AOT metadata loaded: 1 OK, 1 failed (total: 2)",
            "I [HotUpdateLoader] Loading AB from streaming: " + streaming +
                "/AssetbundlesCache/hotupdate",
            testing::StartsWith("W [HotUpdateLoader] AB not found in streaming: hotupdate error: "),
            "I [HotUpdateLoader] hotupdate AB not found, skip AB loading",
            "I [HotUpdateLoader] Trying to load from file: Assembly-CSharp",
            "I [HotUpdateLoader] Trying streaming path: " + streaming +
                "/HotUpdateDlls/Assembly-CSharp.dll",
            "I [HotUpdateLoader] Loading from streaming file: " + streaming +
                "/HotUpdateDlls/Assembly-CSharp.dll",
            "I [HotUpdateLoader] DLL bytes loaded: " + std::to_string(image.size()) + " bytes (" +
                kb + "KB)",
            "I [HotUpdateLoader] Trying streaming path: " + streaming +
                "/HotUpdateDlls/Assembly-CSharp.pdb",
            "I [HotUpdateLoader] Loading from streaming file: " + streaming +
                "/HotUpdateDlls/Assembly-CSharp.pdb",
            "I [HotUpdateLoader] Assembly.Load returned: Assembly-CSharp, Version=1.0.0.0",
            "I [HotUpdateLoader] --- Verifying loaded types ---",
            "I [HotUpdateLoader] Assembly found: Assembly-CSharp, Version=1.0.0.0",
            "I [HotUpdateLoader] Assembly location: (in-memory)",
            "I [HotUpdateLoader] SceneController_Logo found! Field count: 2",
            "I [HotUpdateLoader] Fields:", "I [HotUpdateLoader]   - String nextScene",
            "I [HotUpdateLoader]   - Int32 retries",
            "I [HotUpdateLoader] Type.GetType result: SceneController_Logo",
            "I [HotUpdateLoader] --- Type verification PASSED ---",
            "I [HotUpdateLoader] ========== Hot update assemblies loaded and verified OK "
            "=========="));
    EXPECT_TRUE(loader->IsLoaded());
    EXPECT_EQ(raised_, 1);
    EXPECT_EQ(stops_, 0);
    EXPECT_EQ(lastLineAtEvent,
              "I [HotUpdateLoader] ========== Hot update assemblies loaded and verified OK "
              "==========");
    const runtime::Module* module = runtime::Runtime::Instance().FindModule("Assembly-CSharp");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->Symbols().size(), symbols.size());

    // A loaded loader does nothing on a second call.
    log_.Clear();
    loader->LoadHotUpdateAssemblies();
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(raised_, 1);
}

// The streaming copies are made so that using them would show: the placeholder module fails the
// type check and "not an image" is refused as metadata. Success therefore proves that the
// persistent copies were read, not just that some copy was.
TEST_F(HotUpdateLoaderTest, PersistentCopiesWinOverStreamingOnes) {
    // Streaming copies that would fail: a placeholder module, and metadata that is not one.
    device_.Streaming("HotUpdateDlls/Assembly-CSharp.dll", Module("Placeholder"));
    device_.Streaming("AOTMetadata/aot_core.dll.bytes", "not an image");
    // A valid image, but only in the streaming folder. It must be reported as not found, because
    // the persistent AOTMetadata folder has been chosen for all names; a fallback for single files
    // would give 2 OK instead of 1.
    device_.Streaming("AOTMetadata/aot_engine.dll.bytes", Metadata("aot_engine"));
    device_.Streaming("AOTMetadata/filelist.txt", "aot_core.dll.bytes\naot_engine.dll.bytes\n");
    device_.Persistent("HotUpdateDlls/Assembly-CSharp.dll", Module("Good"));
    device_.Persistent("AOTMetadata/aot_core.dll.bytes", Metadata("aot_core"));
    device_.Open();
    const std::string persistent = engine::Application::persistentDataPath();

    auto* loader = AddLoader();
    loader->LoadHotUpdateAssemblies();

    EXPECT_TRUE(loader->IsLoaded());
    EXPECT_TRUE(Logged("I [HotUpdateLoader] Loading from persistent: " + persistent +
                       "/HotUpdateDlls/Assembly-CSharp.dll"));
    // The persistent folder is chosen whole: its missing file is not taken from streaming.
    EXPECT_TRUE(
        Logged("I [HotUpdateLoader] Loading AOT metadata from: " + persistent + "/AOTMetadata"));
    EXPECT_TRUE(Logged("W [HotUpdateLoader] AOT metadata file not found: aot_engine.dll.bytes"));
    EXPECT_TRUE(Logged("I [HotUpdateLoader] AOT metadata loaded: 1 OK, 1 failed (total: 2)"));
}

// Three places offer the module and only the persistent bundle holds the good one. Taking either
// of the others would load the placeholder and fail the type check, so IsLoaded tells which source
// was used.
TEST_F(HotUpdateLoaderTest, PersistentBundleWinsAndLooseFilesStayUnread) {
    const Bytes image = Module("Good");
    device_.Bundle(Where::Streaming, "hotupdate",
                   {{"Assembly-CSharp.dll.bytes", AsText(Module("Placeholder"))}});
    device_.Bundle(Where::Persistent, "hotupdate", {{"Assembly-CSharp.dll.bytes", AsText(image)}});
    device_.Streaming("HotUpdateDlls/Assembly-CSharp.dll", Module("Placeholder"));
    device_.Open();

    auto* loader = AddLoader();
    loader->LoadHotUpdateAssemblies();

    EXPECT_TRUE(loader->IsLoaded());
    EXPECT_TRUE(Logged("I [HotUpdateLoader] Loading AB from persistent: hotupdate"));
    EXPECT_TRUE(Logged("I [HotUpdateLoader] Loaded from AB: Assembly-CSharp (" +
                       std::to_string(image.size() / 1024) +
                       "KB) Assembly: Assembly-CSharp, Version=1.0.0.0"));
    // Once a bundle has delivered the module, the loose-file step must not run at all, not even to
    // look for a path.
    EXPECT_THAT(Lines(), Not(Contains(HasSubstr("Trying to load from file"))));
    // The loader closes the bundle once it took its module.
    for (const auto& bundle : engine::ResourceBundle::GetAllLoadedAssetBundles())
        EXPECT_NE(bundle->name(), "hotupdate");
}

struct BundleCase {
    const char* what;
    // Asset path and the fixture it holds: "<variant>/<file>", or a file of "Good".
    std::vector<std::pair<std::string, std::string>> assets;
    bool symbols;  // whether the runtime must have received the symbol file
};

// Each case builds a streaming bundle from its list of assets and loads from it. The asset names
// differ, while the module that has to win is the good one each time, so a wrong preference shows
// as a failed type check.
TEST_F(HotUpdateLoaderTest, HotupdateBundleFormsOfTheModule) {
    const BundleCase cases[] = {
        {"image under .dll only", {{"Assembly-CSharp.dll", "Assembly-CSharp.dll"}}, false},
        {"image and symbols as .bytes",
         {{"Assembly-CSharp.dll.bytes", "Assembly-CSharp.dll"},
          {"Assembly-CSharp.pdb.bytes", "Assembly-CSharp.pdb"}},
         true},
        {"symbols under .pdb",
         {{"Assembly-CSharp.dll.bytes", "Assembly-CSharp.dll"},
          {"Assembly-CSharp.pdb", "Assembly-CSharp.pdb"}},
         true},
        {".dll.bytes wins over .dll",
         {{"Assembly-CSharp.dll", "Placeholder/Assembly-CSharp.dll"},
          {"Assembly-CSharp.dll.bytes", "Assembly-CSharp.dll"}},
         false},
        {"an empty symbol asset counts as none",
         {{"Assembly-CSharp.dll.bytes", "Assembly-CSharp.dll"}, {"Assembly-CSharp.pdb.bytes", ""}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The test framework calls SetUp once per test, not once per case, so it is repeated here.
        // Without it the module of the case before would still be known to the runtime and could
        // satisfy the FindModule check below.
        SetUp();
        log_.Clear();
        TestDevice device;
        TestDevice::Assets assets;
        for (const auto& [path, file] : c.assets) {
            // A slash separates variant and file: "Placeholder/Assembly-CSharp.dll" has it at
            // index 11 and gives "Placeholder" and "Assembly-CSharp.dll". A name without a slash
            // is taken from "Good", and an empty one makes an empty asset without reading a
            // fixture.
            const auto slash = file.find('/');
            assets.emplace_back(
                path, file.empty() ? std::string()
                      : slash == std::string::npos
                          ? AsText(Module("Good", file))
                          : AsText(Module(file.substr(0, slash), file.substr(slash + 1))));
        }
        device.Bundle(Where::Streaming, "hotupdate", assets);
        device.Open();
        auto* loader = AddLoader();
        loader->LoadHotUpdateAssemblies();
        EXPECT_TRUE(loader->IsLoaded());
        EXPECT_THAT(Lines(), Contains(HasSubstr("Loaded from AB: Assembly-CSharp (")));
        // A bundle without symbols must load without an error line. Loose files differ: there a
        // missing .pdb is logged as an error although the load goes on.
        EXPECT_THAT(Lines(), Not(Contains(testing::StartsWith("E "))));
        const runtime::Module* module = runtime::Runtime::Instance().FindModule("Assembly-CSharp");
        ASSERT_NE(module, nullptr);
        // A size of 0 stands for symbols that were never passed on, which covers both the absent
        // and the empty symbol asset.
        EXPECT_EQ(module->Symbols().size(),
                  c.symbols ? Module("Good", "Assembly-CSharp.pdb").size() : 0u);
        TearDown();
    }
}

// Symbols are the biggest file the loader reads: the module keeps the asset's bytes, not a
// second copy of them.
TEST_F(HotUpdateLoaderTest, BundleSymbolsAreKeptByTheModuleWithoutACopy) {
    device_.Bundle(Where::Streaming, "hotupdate",
                   {{"Assembly-CSharp.dll.bytes", AsText(Module("Good"))},
                    {"Assembly-CSharp.pdb.bytes", AsText(Module("Good", "Assembly-CSharp.pdb"))}});
    device_.Open();
    auto opened = engine::ResourceBundle::LoadFromFile(device_.packageDir() +
                                                       "/assets/AssetbundlesCache/hotupdate");
    ASSERT_TRUE(opened);
    auto symbols = opened->LoadAsset<engine::TextAsset>("Assembly-CSharp.pdb.bytes");
    ASSERT_TRUE(symbols);

    AddLoader()->LoadHotUpdateAssemblies();

    const runtime::Module* module = runtime::Runtime::Instance().FindModule("Assembly-CSharp");
    ASSERT_NE(module, nullptr);
    ASSERT_TRUE(symbols.alive());
    EXPECT_EQ(module->Symbols().data(), symbols->bytes().data());
    EXPECT_EQ(module->Symbols().size(), Module("Good", "Assembly-CSharp.pdb").size());
}

// "hotupdate_v2" only begins with the wanted name. Since the test has already opened it, the
// loader must find it among the loaded bundles and not open one from a folder.
TEST_F(HotUpdateLoaderTest, LoadedBundleNamedWithTheNameAsPrefixIsUsedAndClosed) {
    device_.Bundle(Where::Streaming, "hotupdate_v2",
                   {{"Assembly-CSharp.dll.bytes", AsText(Module("Good"))}});
    device_.Open();
    auto opened = engine::ResourceBundle::LoadFromFile(device_.packageDir() +
                                                       "/assets/AssetbundlesCache/hotupdate_v2");
    ASSERT_TRUE(opened);

    auto* loader = AddLoader();
    loader->LoadHotUpdateAssemblies();

    EXPECT_TRUE(loader->IsLoaded());
    EXPECT_THAT(Lines(), Contains(HasSubstr("Loaded from AB: Assembly-CSharp (")));
    // No line may mention the path of a hotupdate bundle, which shows that opening one from disk
    // was not even tried.
    EXPECT_THAT(Lines(), Not(Contains(HasSubstr("/AssetbundlesCache/hotupdate"))));
    // The loader also closes a bundle that somebody else opened, so a handle kept by the caller is
    // dead after the load.
    EXPECT_FALSE(opened.alive());
}

// The asset holds a valid module under another name, so the choice goes by asset name and not by
// content. The bundle alone doesn't end the search: the loose module is still taken.
TEST_F(HotUpdateLoaderTest, BundleWithoutTheModuleLeavesItToLooseFiles) {
    device_.Bundle(Where::Streaming, "hotupdate", {{"Other.dll.bytes", AsText(Module("Good"))}});
    device_.Streaming("HotUpdateDlls/Assembly-CSharp.dll", Module("Good"));
    device_.Open();
    auto* loader = AddLoader();
    loader->LoadHotUpdateAssemblies();
    EXPECT_TRUE(loader->IsLoaded());
    // Asking for two lines in a row checks that the loose-file step follows the warning directly.
    EXPECT_THAT(LinesFrom("W [HotUpdateLoader] DLL not found in AB: Assembly-CSharp", 2),
                ElementsAre("W [HotUpdateLoader] DLL not found in AB: Assembly-CSharp",
                            "I [HotUpdateLoader] Trying to load from file: Assembly-CSharp"));
}

// An image asset whose bytes fail their checksum (read in pieces, it is judged at its end) is
// one the bundle does not hold: the engine's warning names it, and the loose files are tried.
TEST_F(HotUpdateLoaderTest, DamagedImageAssetCountsAsNotInTheBundle) {
    const Bytes image = Module("Good");
    device_.Bundle(Where::Streaming, "hotupdate", {{"Assembly-CSharp.dll.bytes", AsText(image)}});
    device_.Streaming("HotUpdateDlls/Assembly-CSharp.dll", image);
    const std::string bundle = device_.packageDir() + "/assets/AssetbundlesCache/hotupdate";
    Bytes file = TestDevice::ReadFile(bundle);
    const auto middle = image.begin() + std::ptrdiff_t(image.size() / 2);
    const auto at = std::search(file.begin(), file.end(), middle, middle + 64);
    ASSERT_NE(at, file.end());
    *at ^= 0x5a;
    device_.Streaming("AssetbundlesCache/hotupdate", file);
    device_.Open();
    engine::LogCapture warnings;
    auto* loader = AddLoader();
    loader->LoadHotUpdateAssemblies();
    EXPECT_TRUE(loader->IsLoaded());
    EXPECT_THAT(warnings.texts(engine::LogChannel::Warning),
                Contains(testing::AllOf(HasSubstr("Cannot load asset 'Assembly-CSharp.dll.bytes'"),
                                        HasSubstr("checksum does not match"))));
    EXPECT_THAT(LinesFrom("W [HotUpdateLoader] DLL not found in AB: Assembly-CSharp", 2),
                ElementsAre("W [HotUpdateLoader] DLL not found in AB: Assembly-CSharp",
                            "I [HotUpdateLoader] Trying to load from file: Assembly-CSharp"));
}

// A module refused from a bundle is only a warning, after which the loose files get their turn.
// None are there, so the load fails as a whole, and the bundle must be closed on this path as
// well.
TEST_F(HotUpdateLoaderTest, BundleIsClosedAfterItsModuleFailedToLoad) {
    Bytes tampered = Module("Good");
    // XOR with a nonzero value is certain to change the byte, while the size of the image stays
    // the same.
    tampered[tampered.size() / 2] ^= 0x5a;
    device_.Bundle(Where::Streaming, "hotupdate",
                   {{"Assembly-CSharp.dll.bytes", AsText(tampered)}});
    device_.Open();

    auto* loader = AddLoader();
    loader->LoadHotUpdateAssemblies();

    EXPECT_FALSE(loader->IsLoaded());
    EXPECT_THAT(Lines(),
                Contains(testing::StartsWith("W [HotUpdateLoader] Failed to load from AB: ")));
    EXPECT_THAT(Lines(), Contains("I [HotUpdateLoader] Trying to load from file: Assembly-CSharp"));
    for (const auto& bundle : engine::ResourceBundle::GetAllLoadedAssetBundles())
        EXPECT_NE(bundle->name(), "hotupdate");
}

// Symbols are optional. A missing .pdb writes three error lines, naming the persistent and the
// streaming path, and the very next line must already be the successful load.
TEST_F(HotUpdateLoaderTest, LooseModuleWithoutSymbolsLoadsAfterTheMissingFileLines) {
    device_.Streaming("HotUpdateDlls/Assembly-CSharp.dll", Module("Good"));
    device_.Open();
    const std::string streaming = engine::Application::streamingAssetsPath();
    const std::string persistent = engine::Application::persistentDataPath();

    auto* loader = AddLoader();
    loader->LoadHotUpdateAssemblies();

    EXPECT_TRUE(loader->IsLoaded());
    EXPECT_THAT(
        LinesFrom("E [HotUpdateLoader] File not found anywhere: Assembly-CSharp.pdb", 4),
        ElementsAre(
            "E [HotUpdateLoader] File not found anywhere: Assembly-CSharp.pdb",
            "E [HotUpdateLoader]   Tried persistent: " + persistent +
                "/HotUpdateDlls/Assembly-CSharp.pdb",
            "E [HotUpdateLoader]   Tried streaming: " + streaming +
                "/HotUpdateDlls/Assembly-CSharp.pdb",
            "I [HotUpdateLoader] Assembly.Load returned: Assembly-CSharp, Version=1.0.0.0"));
}

// In an APK the streaming assets have a URL instead of a folder path, so the log differs from
// folder mode: one "Loaded from streaming" line per file read, and a single error line for the
// missing .pdb instead of three.
TEST_F(HotUpdateLoaderTest, ApkModeReadsLooseFilesAndTheFileListByWebRequest) {
    const Bytes image = Module("Good");
    device_.Streaming("HotUpdateDlls/Assembly-CSharp.dll", image);
    device_.Streaming("AOTMetadata/aot_core.dll.bytes", Metadata("aot_core"));
    // Read by web request, the list loses its CRs and its blank lines, which leaves three names:
    // aot_core.dll.bytes, none.dll.bytes and x. Only the first has a file, hence 1 OK and 2
    // failed.
    device_.Streaming("AOTMetadata/filelist.txt",
                      "\r\naot_core.dll.bytes\r\n\r\nnone.dll.bytes\r\nx\n");
    device_.OpenApk();
    const std::string streaming = engine::Application::streamingAssetsPath();
    // Makes sure that the device really is in APK mode; with a plain path the loader would take
    // the folder route and the comparison below would say nothing about web requests.
    ASSERT_THAT(streaming, HasSubstr("://"));

    auto* loader = AddLoader();
    loader->LoadHotUpdateAssemblies();

    EXPECT_TRUE(loader->IsLoaded());
    using testing::StartsWith;
    const std::string kb = std::to_string(image.size() / 1024);
    auto lines = Lines();
    // Guards the begin() + 24 below, which would run past the end of a shorter log.
    ASSERT_GE(lines.size(), 24u);
    EXPECT_THAT(
        std::vector<std::string>(lines.begin(), lines.begin() + 24),
        ElementsAre(
            "I [HotUpdateLoader] ========== Starting hot update assembly loading ==========",
            "I [HotUpdateLoader] Platform: Android",
            "I [HotUpdateLoader] StreamingAssets: " + streaming,
            StartsWith("I [HotUpdateLoader] PersistentData: "),
            "I [HotUpdateLoader] Loading AB from streaming: " + streaming +
                "/AssetbundlesCache/aotmetadata",
            StartsWith("W [HotUpdateLoader] AB not found in streaming: aotmetadata error: "),
            "I [HotUpdateLoader] Loading AOT metadata from: " + streaming + "/AOTMetadata",
            "I [HotUpdateLoader] AOT file list loaded: 3 files",
            "I [HotUpdateLoader] AOT metadata files to load: 3",
            "W [HotUpdateLoader] AOT metadata file not found: none.dll.bytes",
            "W [HotUpdateLoader] AOT metadata file not found: x",
            "I [HotUpdateLoader] AOT metadata loaded: 1 OK, 2 failed (total: 3)",
            "I [HotUpdateLoader] Loading AB from streaming: " + streaming +
                "/AssetbundlesCache/hotupdate",
            StartsWith("W [HotUpdateLoader] AB not found in streaming: hotupdate error: "),
            "I [HotUpdateLoader] hotupdate AB not found, skip AB loading",
            "I [HotUpdateLoader] Trying to load from file: Assembly-CSharp",
            "I [HotUpdateLoader] Trying streaming path: " + streaming +
                "/HotUpdateDlls/Assembly-CSharp.dll",
            "I [HotUpdateLoader] Loaded from streaming: Assembly-CSharp.dll (" + kb + "KB)",
            "I [HotUpdateLoader] DLL bytes loaded: " + std::to_string(image.size()) + " bytes (" +
                kb + "KB)",
            "I [HotUpdateLoader] Trying streaming path: " + streaming +
                "/HotUpdateDlls/Assembly-CSharp.pdb",
            StartsWith(
                "E [HotUpdateLoader] StreamingAssets load FAILED: Assembly-CSharp.pdb error: "),
            "I [HotUpdateLoader] Assembly.Load returned: Assembly-CSharp, Version=1.0.0.0",
            "I [HotUpdateLoader] --- Verifying loaded types ---",
            "I [HotUpdateLoader] Assembly found: Assembly-CSharp, Version=1.0.0.0"));
    // The lines on the fields of the type are skipped here; only the end of the sequence is
    // checked, as the folder-mode test already compares them all.
    EXPECT_EQ(lines.back(),
              "I [HotUpdateLoader] ========== Hot update assemblies loaded and verified OK "
              "==========");
}

// Three blocks, each with a device of its own, cover a list read as a plain file, no list in a
// folder and no list in an APK. No module is provided, so these loads fail in the end and only the
// metadata lines are checked.
TEST_F(HotUpdateLoaderTest, FileListFormsAndTheFallbackList) {
    {
        SCOPED_TRACE("a plain file keeps its blank line as an empty name");
        TestDevice device;
        // Gives three names: aot_core.dll.bytes, an empty one, and aot_core.dll.bytes with a blank
        // at its end. Nothing is trimmed in this form, so the last names a different file that
        // doesn't exist, and 1 OK stands against 2 failed.
        device.Streaming("AOTMetadata/filelist.txt", "aot_core.dll.bytes\n\naot_core.dll.bytes \n");
        device.Streaming("AOTMetadata/aot_core.dll.bytes", Metadata("aot_core"));
        device.Open();
        AddLoader()->LoadHotUpdateAssemblies();
        EXPECT_TRUE(Logged("I [HotUpdateLoader] AOT file list loaded from file: 3 files"));
        // Matches only the line for the empty name, because Logged compares whole lines.
        EXPECT_TRUE(Logged("W [HotUpdateLoader] AOT metadata file not found: "));
        EXPECT_TRUE(Logged("W [HotUpdateLoader] AOT metadata file not found: aot_core.dll.bytes "));
        EXPECT_TRUE(Logged("I [HotUpdateLoader] AOT metadata loaded: 1 OK, 2 failed (total: 3)"));
    }
    // Needed between blocks: the loader of the block before would otherwise still be there, and a
    // second loader destroys its own object. The log is cleared too, so that lines of the first
    // block can't satisfy checks of the next.
    SetUp();
    log_.Clear();
    {
        SCOPED_TRACE("no list: the eleven fallback names, in order");
        TestDevice device;
        device.Open();
        AddLoader()->LoadHotUpdateAssemblies();
        EXPECT_TRUE(Logged("W [HotUpdateLoader] AOT filelist.txt not found, using fallback list"));
        EXPECT_TRUE(Logged("I [HotUpdateLoader] AOT metadata files to load: 11"));
        // With no files at all, each name tried leaves one "not found" line. Cutting off the
        // common beginning gives back the list the loader used, in its order, which can be
        // compared with FallbackAOTFileList as a whole.
        std::vector<std::string> missing;
        for (const auto& line : Lines())
            if (line.starts_with("W [HotUpdateLoader] AOT metadata file not found: "))
                missing.push_back(line.substr(
                    std::string_view("W [HotUpdateLoader] AOT metadata file not found: ").size()));
        EXPECT_EQ(missing, HotUpdateLoader::FallbackAOTFileList());
        EXPECT_TRUE(Logged("I [HotUpdateLoader] AOT metadata loaded: 0 OK, 11 failed (total: 11)"));
    }
    SetUp();
    log_.Clear();
    {
        SCOPED_TRACE("no list in an APK: the request's failure, then the fallback");
        TestDevice device;
        device.OpenApk();
        AddLoader()->LoadHotUpdateAssemblies();
        // In folder mode a missing list gives just the fallback warning; by web request the failed
        // request is logged first, so three lines in a row are compared.
        EXPECT_THAT(
            LinesFrom("W [HotUpdateLoader] Failed to load AOT file list: ", 3),
            ElementsAre(testing::StartsWith("W [HotUpdateLoader] Failed to load AOT file list: "),
                        "W [HotUpdateLoader] AOT filelist.txt not found, using fallback list",
                        "I [HotUpdateLoader] AOT metadata files to load: 11"));
    }
}

// A regular file that cannot be read: the kernel answers its first read with EIO.
void MakeUnreadable(const std::string& path) {
    // Creating a symlink fails when the path exists, so an earlier file goes first; removing a
    // path that isn't there is no error. The folder is made as well, since a caller may not have
    // written anything into it. Unlike removed read permission, this link also fails for a user
    // with root rights.
    std::filesystem::remove(path);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::create_symlink("/proc/self/mem", path);
}

// The file exists and can be opened, but reading it fails, so a check for existence alone would
// not be enough. In neither block may the read error leave the metadata step: the module must
// still load.
TEST_F(HotUpdateLoaderTest, UnreadableImageCountsAsNotFoundAndUnreadableListAsNone) {
    {
        SCOPED_TRACE("unreadable image");
        TestDevice device;
        // The unreadable image comes first, so the 1 OK for aot_core also shows that the loop goes
        // on after it.
        device.Streaming("AOTMetadata/filelist.txt", "locked.dll.bytes\naot_core.dll.bytes\n");
        device.Streaming("AOTMetadata/aot_core.dll.bytes", Metadata("aot_core"));
        MakeUnreadable(device.packageDir() + "/assets/AOTMetadata/locked.dll.bytes");
        device.Streaming("HotUpdateDlls/Assembly-CSharp.dll", Module("Good"));
        device.Open();
        auto* loader = AddLoader();
        loader->LoadHotUpdateAssemblies();
        EXPECT_TRUE(Logged("W [HotUpdateLoader] AOT metadata file not found: locked.dll.bytes"));
        EXPECT_TRUE(Logged("I [HotUpdateLoader] AOT metadata loaded: 1 OK, 1 failed (total: 2)"));
        EXPECT_TRUE(loader->IsLoaded());
    }
    SetUp();
    log_.Clear();
    {
        SCOPED_TRACE("unreadable list");
        TestDevice device;
        // Only the list is there, without images, so the eleven names of the fallback list all
        // fail. That the count is 11 shows that the unreadable list was not taken for an empty
        // one.
        MakeUnreadable(device.packageDir() + "/assets/AOTMetadata/filelist.txt");
        device.Streaming("HotUpdateDlls/Assembly-CSharp.dll", Module("Good"));
        device.Open();
        auto* loader = AddLoader();
        loader->LoadHotUpdateAssemblies();
        EXPECT_TRUE(Logged("W [HotUpdateLoader] AOT filelist.txt not found, using fallback list"));
        EXPECT_TRUE(Logged("I [HotUpdateLoader] AOT metadata loaded: 0 OK, 11 failed (total: 11)"));
        EXPECT_TRUE(loader->IsLoaded());
    }
}

// If the mark stayed part of the first name, aot_core would not be found and the result would be 1
// OK, 1 failed. Both ways of reading the list are checked because they split it differently.
TEST_F(HotUpdateLoaderTest, ByteOrderMarkBeforeTheFirstNameIsSkippedInBothListForms) {
    for (bool apk : {false, true}) {
        SCOPED_TRACE(apk ? "web request" : "plain file");
        SetUp();
        log_.Clear();
        TestDevice device;
        // The literal is split after the mark because a hex escape takes in all hex digits that
        // follow, and the "a" of "aot_core" is one.
        device.Streaming("AOTMetadata/filelist.txt",
                         "\xEF\xBB\xBF"
                         "aot_core.dll.bytes\naot_engine.dll.bytes\n");
        device.Streaming("AOTMetadata/aot_core.dll.bytes", Metadata("aot_core"));
        device.Streaming("AOTMetadata/aot_engine.dll.bytes", Metadata("aot_engine"));
        apk ? device.OpenApk() : device.Open();
        AddLoader()->LoadHotUpdateAssemblies();
        EXPECT_TRUE(Logged("I [HotUpdateLoader] AOT metadata loaded: 2 OK, 0 failed (total: 2)"));
        TearDown();
    }
}

// Names in the list may only name a file of the image folder: whatever else they reach, a
// real image included, is not read.
TEST_F(HotUpdateLoaderTest, FileListNamesOutsideTheFolderAreNotFound) {
    // These two images are real and would be accepted if read, one from the folder above and one
    // from a subfolder. A "not found" line for them thus shows that the name was refused, not that
    // the file was bad.
    device_.Streaming("aot_core.dll.bytes", Metadata("aot_core"));
    device_.Streaming("AOTMetadata/sub/aot_engine.dll.bytes", Metadata("aot_engine"));
    device_.Streaming("AOTMetadata/aot_java.dll.bytes", Metadata("aot_java"));
    const std::string absolute = device_.packageDir() + "/assets/aot_core.dll.bytes";
    // Covers a parent step, an absolute path, a subfolder, a file outside the device, a NUL inside
    // the name and the parent folder itself. The fifth has 18 characters, a NUL and an "x", 20 in
    // all; cut at the NUL it would name the real aot_java image.
    const std::vector<std::string> outside = {"../aot_core.dll.bytes",
                                              absolute,
                                              "sub/aot_engine.dll.bytes",
                                              "../../../etc/passwd",
                                              std::string("aot_java.dll.bytes\0x", 20),
                                              ".."};
    std::string list;
    for (const std::string& name : outside)
        list += name + "\n";
    // One ordinary name at the end proves that the folder is read and that refused names don't
    // stop the loop. With the six above this makes 7, of which 1 is OK.
    list += "aot_java.dll.bytes\n";
    device_.Streaming("AOTMetadata/filelist.txt", list);
    device_.Open();

    AddLoader()->LoadHotUpdateAssemblies();

    // The log must show the refused name unchanged, including the NUL and what follows it.
    for (const std::string& name : outside)
        EXPECT_TRUE(Logged("W [HotUpdateLoader] AOT metadata file not found: " + name)) << name;
    EXPECT_TRUE(Logged("I [HotUpdateLoader] AOT metadata loaded: 1 OK, 6 failed (total: 7)"));
}

TEST_F(HotUpdateLoaderTest, RejectedLooseImagesAreNamedWithTheirResultCode) {
    device_.Streaming("AOTMetadata/aot_core.dll.bytes", Metadata("aot_core"));
    device_.Streaming("AOTMetadata/junk.dll.bytes", "not an image");
    // The same valid image is listed twice: the first supply succeeds and the second is refused,
    // so an image counts as OK once at most. Successful images write no line of their own, which
    // is why the two warnings follow the count directly.
    device_.Streaming("AOTMetadata/filelist.txt",
                      "aot_core.dll.bytes\njunk.dll.bytes\naot_core.dll.bytes\n");
    device_.Open();
    AddLoader()->LoadHotUpdateAssemblies();
    EXPECT_THAT(
        LinesFrom("I [HotUpdateLoader] AOT metadata files to load: 3", 4),
        ElementsAre("I [HotUpdateLoader] AOT metadata files to load: 3",
                    "W [HotUpdateLoader] AOT metadata load error: junk.dll.bytes result: BAD_IMAGE",
                    "W [HotUpdateLoader] AOT metadata load error: aot_core.dll.bytes result: "
                    "ALREADY_SUPPLIED",
                    "I [HotUpdateLoader] AOT metadata loaded: 1 OK, 2 failed (total: 3)"));
}

// The bundle mixes two good images, one raw asset that is no image and one prefab. The logged
// number counts the accepted images, so it is 2 and not 3 or 4. The loose list names a third good
// image, which must stay unread because a metadata bundle replaces the folder.
TEST_F(HotUpdateLoaderTest, MetadataBundleSuppliesEveryRawAssetAndIsClosed) {
    device_.Bundle(Where::Streaming, "aotmetadata",
                   {{"A.prefab", "{}"},
                    {"aot_core.dll.bytes", AsText(Metadata("aot_core"))},
                    {"junk.bytes", "not an image"},
                    {"aot_engine.dll.bytes", AsText(Metadata("aot_engine"))}});
    device_.Streaming("AOTMetadata/filelist.txt", "aot_java.dll.bytes\n");
    device_.Streaming("AOTMetadata/aot_java.dll.bytes", Metadata("aot_java"));
    device_.Open();

    AddLoader()->LoadHotUpdateAssemblies();

    EXPECT_TRUE(Logged("I [HotUpdateLoader] AOT metadata loaded from AB: 2 files"));
    EXPECT_THAT(Lines(), Not(Contains(HasSubstr("Loading AOT metadata from"))));
    auto& runtime = runtime::Runtime::Instance();
    // Asks the runtime itself, since the log gives only a number: the second image after the bad
    // one has arrived, and the loose one has not.
    EXPECT_TRUE(runtime.FindModule("aot_engine")->HasMetadata());
    EXPECT_FALSE(runtime.FindModule("aot_java")->HasMetadata());
    for (const auto& bundle : engine::ResourceBundle::GetAllLoadedAssetBundles())
        EXPECT_NE(bundle->name(), "aotmetadata");
}

// Both sources supply an image that describes a symbol its module doesn't export. In a stricter
// mode it would be refused and the counts would be 0, so each source has to ask for superset mode.
TEST_F(HotUpdateLoaderTest, ImagesAreSuppliedInSupersetModeFromBothSources) {
    for (bool fromBundle : {false, true}) {
        SCOPED_TRACE(fromBundle ? "bundle" : "loose file");
        SetUp();
        log_.Clear();
        TestDevice device;
        if (fromBundle) {
            device.Bundle(Where::Streaming, "aotmetadata",
                          {{"aot_core.dll.bytes", AsText(SupersetMetadata("aot_core"))}});
        } else {
            device.Streaming("AOTMetadata/aot_core.dll.bytes", SupersetMetadata("aot_core"));
            device.Streaming("AOTMetadata/filelist.txt", "aot_core.dll.bytes\n");
        }
        device.Open();
        AddLoader()->LoadHotUpdateAssemblies();
        EXPECT_TRUE(Logged(
            fromBundle ? "I [HotUpdateLoader] AOT metadata loaded from AB: 1 files"
                       : "I [HotUpdateLoader] AOT metadata loaded: 1 OK, 0 failed (total: 1)"));
        TearDown();
    }
}

// It is the presence of the bundle that decides, not its content: with no assets the result is 0
// files, and the loose list is still not consulted.
TEST_F(HotUpdateLoaderTest, MetadataBundleIsUsedAloneEvenWhenEmpty) {
    device_.Bundle(Where::Streaming, "aotmetadata", {});
    device_.Streaming("AOTMetadata/filelist.txt", "aot_core.dll.bytes\n");
    device_.Open();

    AddLoader()->LoadHotUpdateAssemblies();

    EXPECT_TRUE(Logged("I [HotUpdateLoader] AOT metadata loaded from AB: 0 files"));
    EXPECT_THAT(Lines(), Not(Contains(HasSubstr("Loading AOT metadata from"))));
}

TEST_F(HotUpdateLoaderTest, NoModuleAnywhereLogsTheFiveLineChecklist) {
    device_.Open();
    auto* loader = AddLoader();
    loader->LoadHotUpdateAssemblies();

    auto lines = Lines();
    ASSERT_GE(lines.size(), 7u);
    EXPECT_THAT(
        std::vector<std::string>(lines.end() - 7, lines.end()),
        ElementsAre(
            "E [HotUpdateLoader] DLL not found: Assembly-CSharp",
            "E [HotUpdateLoader] No hot update assemblies loaded from files!",
            "E [HotUpdateLoader] ========== NO DLL LOADED! Cannot proceed to scene. ==========",
            "E [HotUpdateLoader] Please check:",
            "E [HotUpdateLoader]   1. Did you run 'HybridCLR/一键完成' before building?",
            "E [HotUpdateLoader]   2. Is Assembly-CSharp.dll in StreamingAssets/HotUpdateDlls/?",
            "E [HotUpdateLoader]   3. Did you re-export Android project after copying DLLs?"));
    EXPECT_FALSE(loader->IsLoaded());
    EXPECT_EQ(raised_, 0);
    EXPECT_EQ(stops_, 1);
}

// Pairs a module variant with the lines it must leave just before the common checklist. These
// variants all load as modules and fail only in the type check.
struct VerifyCase {
    const char* variant;
    std::vector<std::string> expectedTail;  // the last lines, in order
};

TEST_F(HotUpdateLoaderTest, VerificationFailuresEndWithTheirLinesAndTheSixLineChecklist) {
    const std::vector<std::string> checklist = {
        "E [HotUpdateLoader] ========== TYPE VERIFICATION FAILED! ==========",
        "E [HotUpdateLoader] HybridCLR interception may not be working.",
        "E [HotUpdateLoader] Please check:",
        "E [HotUpdateLoader]   1. Did you run 'HybridCLR/Installer...'? (requires once)",
        "E [HotUpdateLoader]   2. Did you run 'HybridCLR/Generate/All'? (requires after install)",
        "E [HotUpdateLoader]   3. Did you re-export Android project after Generate/All?"};
    std::vector<std::string> five = {
        "W [HotUpdateLoader] GetType(\"SceneController_Logo\") returned null, trying GetTypes()...",
        "I [HotUpdateLoader] Total types in assembly: 5",
        "E [HotUpdateLoader] SceneController_Logo NOT found in assembly! Listing first 20 types:"};
    for (int i = 0; i < 5; ++i)
        five.push_back("I [HotUpdateLoader]   [" + std::to_string(i) + "] Game.Data.Type0" +
                       std::to_string(i));
    std::vector<std::string> thirty = {
        "I [HotUpdateLoader] Total types in assembly: 30",
        "E [HotUpdateLoader] SceneController_Logo NOT found in assembly! Listing first 20 types:"};
    for (int i = 0; i < 20; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "I [HotUpdateLoader]   [%d] Game.Data.Type%02d", i, i);
        thirty.push_back(name);
    }
    const VerifyCase cases[] = {
        {"Placeholder",
         {"I [HotUpdateLoader] SceneController_Logo found! Field count: 0",
          "E [HotUpdateLoader] SceneController_Logo has 0 instance fields!",
          "E [HotUpdateLoader] This means the PLACEHOLDER type is being used, NOT the hot update "
          "DLL type.",
          "E [HotUpdateLoader] HybridCLR's Assembly.Load interception is NOT working correctly."}},
        {"Renamed",
         {"I [HotUpdateLoader] --- Verifying loaded types ---",
          "E [HotUpdateLoader] Assembly NOT found in AppDomain: Assembly-CSharp"}},
        {"FiveTypes", five},
        {"ThirtyTypes", thirty},
        {"BrokenListing",
         {"W [HotUpdateLoader] GetType(\"SceneController_Logo\") returned null, trying "
          "GetTypes()...",
          "E [HotUpdateLoader] GetTypes() failed: could not load the types of module "
          "'Assembly-CSharp': type 'Game.Shop': its base type 'Game.Data.Missing' is not "
          "declared in module 'Assembly-CSharp'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        SetUp();
        log_.Clear();
        TestDevice device;
        device.Streaming("HotUpdateDlls/Assembly-CSharp.dll", Module(c.variant));
        device.Open();
        auto* loader = AddLoader();
        loader->LoadHotUpdateAssemblies();
        EXPECT_FALSE(loader->IsLoaded());
        EXPECT_EQ(raised_, 0);
        EXPECT_EQ(stops_, 1);
        auto expected = c.expectedTail;
        expected.insert(expected.end(), checklist.begin(), checklist.end());
        auto lines = Lines();
        ASSERT_GE(lines.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(lines.end() - expected.size(), lines.end()), expected);
        TearDown();
    }
}

// Two namespaced controllers and a type after them: the listing counts all three, logs both
// matches, and the last match is the one verified.
TEST_F(HotUpdateLoaderTest, NamespacedTypeIsFoundByListingEveryTypeAndTheLastMatchWins) {
    device_.Streaming("HotUpdateDlls/Assembly-CSharp.dll", Module("Namespaced"));
    device_.Open();
    auto* loader = AddLoader();
    loader->LoadHotUpdateAssemblies();
    EXPECT_TRUE(loader->IsLoaded());
    EXPECT_EQ(LinesFrom("W [HotUpdateLoader] GetType(", 9),
              (std::vector<std::string>{
                  "W [HotUpdateLoader] GetType(\"SceneController_Logo\") returned null, trying "
                  "GetTypes()...",
                  "I [HotUpdateLoader] Found via GetTypes(): Game.SceneController_Logo",
                  "I [HotUpdateLoader] Found via GetTypes(): Game.Late.SceneController_Logo",
                  "I [HotUpdateLoader] Total types in assembly: 3",
                  "I [HotUpdateLoader] SceneController_Logo found! Field count: 2",
                  "I [HotUpdateLoader] Fields:",
                  "I [HotUpdateLoader]   - Int32 speed",
                  "I [HotUpdateLoader]   - String title",
                  "I [HotUpdateLoader] Type.GetType result: null",
              }));
}

// The changed byte is the same as in the bundle test, but a loose module has no further source to
// fall back on, so the refusal ends the load with an error line instead of a warning.
TEST_F(HotUpdateLoaderTest, UnsignedOrTamperedModuleIsRefusedThroughTheLoadersErrorLine) {
    Bytes tampered = Module("Good");
    tampered[tampered.size() / 2] ^= 0x5a;
    device_.Streaming("HotUpdateDlls/Assembly-CSharp.dll", tampered);
    device_.Open();
    auto* loader = AddLoader();
    loader->LoadHotUpdateAssemblies();
    EXPECT_FALSE(loader->IsLoaded());
    // Message, line feed, and the stack where the runtime raised the error.
    EXPECT_THAT(Lines(), Contains(testing::MatchesRegex(
                             "E \\[HotUpdateLoader\\] Exception during loading: .+\n.+")));
    // The refused image must not stay registered, as a later lookup by name would otherwise find
    // it.
    EXPECT_EQ(runtime::Runtime::Instance().FindModule("Assembly-CSharp"), nullptr);
}

TEST_F(HotUpdateLoaderTest, ThrowingSubscriberIsLoggedAfterTheLoadSucceeded) {
    device_.Streaming("HotUpdateDlls/Assembly-CSharp.dll", Module("Good"));
    device_.Open();
    auto* loader = AddLoader();
    loader->OnHotUpdateLoaded += [] { throw std::runtime_error("subscriber broke"); };
    loader->LoadHotUpdateAssemblies();
    EXPECT_TRUE(loader->IsLoaded());
    EXPECT_EQ(raised_, 1);
    EXPECT_EQ(stops_, 1);  // what the event starts did not start
    auto lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "E [HotUpdateLoader] Exception during loading: subscriber broke\n");
}

// An int is not caught by a handler for std::exception, so the loader needs a second one that
// catches everything. Otherwise the value would leave LoadHotUpdateAssemblies and end the test.
TEST_F(HotUpdateLoaderTest, ThrownValueThatIsNoExceptionIsCaughtAndNamedAsSuch) {
    device_.Streaming("HotUpdateDlls/Assembly-CSharp.dll", Module("Good"));
    device_.Open();
    auto* loader = AddLoader();
    loader->OnHotUpdateLoaded += [] { throw 42; };
    loader->LoadHotUpdateAssemblies();
    EXPECT_TRUE(loader->IsLoaded());
    auto lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "E [HotUpdateLoader] Exception during loading: a thrown value that "
              "is not a std::exception (type unknown)\n");
}

TEST_F(HotUpdateLoaderTest, SecondLoaderDestroysItsOwnObject) {
    auto* first = AddLoader();
    auto* secondObject = engine::GameObject::Create("Second");
    // The Ref is taken before the component is added, because it can still be asked whether the
    // object is alive after the object is gone; the raw pointer can't.
    engine::Ref<engine::GameObject> second(secondObject);
    secondObject->AddComponent<HotUpdateLoader>();
    // The state is checked after one frame, so the object may go at any point up to the end of
    // this tick.
    engine::Engine::Tick();
    EXPECT_FALSE(second.alive());
    // The first loader stays the instance, and its object is marked to survive scene changes.
    EXPECT_EQ(HotUpdateLoader::Instance(), first);
    EXPECT_TRUE(first->gameObject().dontDestroyOnLoad());
}

}  // namespace
