#include "AOTBootstrap/hotupdate/HotUpdateLoader.h"

#include <algorithm>
#include <exception>
#include <span>
#include <string>

#include "AOTBootstrap/BlockingWebRequest.h"
#include "AOTBootstrap/BundleFileLocation.h"
#include "AOTBootstrap/CaughtError.h"
#include "AOTBootstrap/TaggedLog.h"
#include "AOTBootstrap/boot/BootStop.h"
#include "AOTBootstrap/hotupdate/AOTFileList.h"
#include "core/Error.h"
#include "core/File.h"
#include "core/Trace.h"
#include "engine/Application.h"
#include "engine/GameObject.h"
#include "engine/TextAsset.h"
#include "engine/Workers.h"
#include "runtime/MemoryFile.h"
#include "runtime/MetadataResult.h"
#include "runtime/Module.h"
#include "runtime/Runtime.h"
#include "runtime/Type.h"
#include "storage/BundleArchive.h"
#include "storage/PrefetchedBundles.h"

namespace aot {

namespace {

constexpr TaggedLog kLog{"[HotUpdateLoader] "};
constexpr int kSupersetMode = static_cast<int>(runtime::MetadataMode::Superset);
// Symbols up to this size are read ahead beside the module image (see ModulePreparation).
constexpr std::uint64_t kSymbolsReadAheadLimit = std::uint64_t{16} << 20;

void Info(std::string_view text) {
    kLog.Info(text);
}
void Warn(std::string_view text) {
    kLog.Warning(text);
}
void Fail(std::string_view text) {
    kLog.Error(text);
}

// Whole kilobytes by integer division, used for log lines only: 1023 bytes give "0" and 2560 give
// "2".
std::string Kb(std::size_t bytes) {
    return std::to_string(bytes / 1024);
}

// The raw-data asset of the first name that the bundle holds.
engine::Ref<engine::TextAsset> FindRawAsset(engine::ResourceBundle& bundle, std::string_view first,
                                            std::string_view second, const core::ReadLimit& limit) {
    // Argument order is order of preference: for Assembly-CSharp the ".dll.bytes" asset wins, and
    // ".dll" is tried only when that is missing. If both are missing, the null of the second
    // look-up is the result.
    if (auto asset = bundle.LoadAsset<engine::TextAsset>(first, limit))
        return asset;
    return bundle.LoadAsset<engine::TextAsset>(second, limit);
}

// A loose file of the hot-update folder: the persistent copy, else the streaming one (by web
// request when the package is not a folder), logging each place tried. `read` reads a local
// file, `fromFetched` turns fetched bytes into the same result; nothing when it is nowhere.
template <class Read, class FromFetched>
auto FindLooseFile(std::string_view folder, std::string_view fileName, const core::ReadLimit& limit,
                   Read read, FromFetched fromFetched)
    -> std::optional<decltype(read(std::string()))> {
    const std::string file(fileName);
    const std::string persistent =
        core::Path::Combine(engine::Application::persistentDataPath(), folder, file);
    if (core::File::Exists(persistent)) {
        Info("Loading from persistent: " + persistent);
        return read(persistent);
    }
    const std::string streaming =
        core::Path::Combine(engine::Application::streamingAssetsPath(), folder, file);
    Info("Trying streaming path: " + streaming);
    if (core::Path::HasScheme(streaming)) {
        auto fetched = BlockingWebRequest::Bytes(streaming, limit);
        if (!fetched.error.empty()) {
            Fail("StreamingAssets load FAILED: " + file + " error: " + fetched.error);
            return std::nullopt;
        }
        Info("Loaded from streaming: " + file + " (" + Kb(fetched.content.size()) + "KB)");
        return fromFetched(std::move(fetched.content));
    }
    if (core::File::Exists(streaming)) {
        Info("Loading from streaming file: " + streaming);
        return read(streaming);
    }
    Fail("File not found anywhere: " + file);
    Fail("  Tried persistent: " + persistent);
    Fail("  Tried streaming: " + streaming);
    return std::nullopt;
}

// A module image read straight into the sealed memory file the runtime loads it from: `read`
// hands its pieces, with the size the whole will have, to the function it is given, and says
// whether it found the image.
template <class Read>
std::optional<runtime::MemoryFile> ReadIntoMemoryFile(Read read) {
    std::optional<runtime::MemoryFile::Builder> builder;
    const bool found = read([&](std::span<const std::uint8_t> piece, std::uint64_t size) {
        if (!builder)
            builder.emplace("aot-module", size);
        builder->Append(piece);
    });
    if (!found)
        return std::nullopt;
    if (!builder)
        builder.emplace("aot-module", 0);
    return std::move(*builder).Seal();
}

runtime::MemoryFile ReadImageFile(const std::string& path, const core::ReadLimit& limit) {
    return *ReadIntoMemoryFile([&](const auto& piece) {
        core::File::ReadAllPieces(path, limit, piece);
        return true;
    });
}

// The module image asset of the first name that the bundle holds and reads.
std::optional<runtime::MemoryFile> ReadImageAsset(engine::ResourceBundle& bundle,
                                                  std::string_view first, std::string_view second,
                                                  const core::ReadLimit& limit) {
    for (std::string_view name : {first, second})
        if (auto image = ReadIntoMemoryFile(
                [&](const auto& piece) { return bundle.ReadRawAsset(name, limit, piece); }))
            return image;
    return std::nullopt;
}

}  // namespace

// Set in Awake. Because it is an engine reference and not a raw pointer, get() can answer null
// after the loader died, which lets a later loader register.
engine::Ref<HotUpdateLoader> HotUpdateLoader::s_instance;

// Base names without extension, loaded in this order. Each one is the stem of the asset and file
// names ("Assembly-CSharp" gives "Assembly-CSharp.dll" and "Assembly-CSharp.pdb") and also the key
// for FindModule. VerifyLoadedTypes expects its marker type in every module listed, so a name
// added here whose module lacks that type makes the whole load fail.
const std::vector<std::string> HotUpdateLoader::HotUpdateAssemblyNames = {"Assembly-CSharp"};

// The list is built on the first call and lives until exit, so the returned reference stays valid.
// GetAOTFileList hands out a copy of it.
const std::vector<std::string>& HotUpdateLoader::FallbackAOTFileList() {
    // Named after this platform's precompiled modules in the roles the build expects: three
    // class-library modules, six engine modules, two packages. A role that has no module of
    // ours here gets a "no-module-" name, so its absence reads as such in the log.
    static const std::vector<std::string> list = {
        "aot_core.dll.bytes",                     // core library
        "no-module-system.dll.bytes",             // general system library
        "no-module-system-core.dll.bytes",        // system-core library
        "aot_engine.dll.bytes",                   // engine core module
        "no-module-ui.dll.bytes",                 // UI module
        "aot_java.dll.bytes",                     // Java-bridge module
        "no-module-webrequest.dll.bytes",         // web requests live in aot_engine
        "no-module-webrequest-legacy.dll.bytes",  // legacy web requests
        "no-module-webrequest-bundle.dll.bytes",  // bundle web requests live in aot_engine
        "no-module-tween.dll.bytes",              // tweening package
        "no-module-netclient.dll.bytes",          // networking client package
    };
    return list;
}

void HotUpdateLoader::Awake() {
    // A second live loader removes itself and leaves the registered one untouched. The test
    // against this lets the registered loader pass through again without destroying its own
    // object.
    if (HotUpdateLoader* registered = s_instance.get(); registered && registered != this) {
        engine::Object::Destroy(&gameObject());
        return;
    }
    s_instance = this;
    engine::Object::DontDestroyOnLoad(&gameObject());
}

void HotUpdateLoader::LoadHotUpdateAssemblies() {
    core::TraceSpan span("hot-update load");
    if (isLoaded_)
        return;
    Info("========== Starting hot update assembly loading ==========");
    Info("Platform: " + engine::Application::platform());
    Info("StreamingAssets: " + engine::Application::streamingAssetsPath());
    Info("PersistentData: " + engine::Application::persistentDataPath());
    try {
        LoadAOTMetadata();
        if (!TryLoadFromAssetBundle())
            LoadFromDirectFiles();
        if (!assemblyLoadSucceeded) {
            Fail("========== NO DLL LOADED! Cannot proceed to scene. ==========");
            Fail("Please check:");
            Fail("  1. Did you run 'HybridCLR/一键完成' before building?");
            Fail("  2. Is Assembly-CSharp.dll in StreamingAssets/" + std::string(HotUpdateDirName) +
                 "/?");
            Fail("  3. Did you re-export Android project after copying DLLs?");
            BootStop::Report();
            return;
        }
        if (!VerifyLoadedTypes()) {
            Fail("========== TYPE VERIFICATION FAILED! ==========");
            Fail("HybridCLR interception may not be working.");
            Fail("Please check:");
            Fail("  1. Did you run 'HybridCLR/Installer...'? (requires once)");
            Fail("  2. Did you run 'HybridCLR/Generate/All'? (requires after install)");
            Fail("  3. Did you re-export Android project after Generate/All?");
            BootStop::Report();
            return;
        }
        isLoaded_ = true;
        Info("========== Hot update assemblies loaded and verified OK ==========");
        OnHotUpdateLoaded.Invoke();
    } catch (...) {
        Fail("Exception during loading: " + CaughtError::Message() + "\n" +
             CaughtError::StackText());
        BootStop::Report();
    }
}

// Modules.

std::function<void()> HotUpdateLoader::ModulePreparation() {
    const std::string name(HotUpdateABName);
    std::string location = BundleFileLocation::Persistent(name);
    if (!core::File::Exists(location))
        location = BundleFileLocation::Streaming(name);
    // The load's own open of the bundle takes this one (unless the file changed), and its
    // asset reads take the images read here.
    return [location] {
        core::TraceSpan span("module prepare", location);
        auto bundle = storage::PrefetchedBundles::Instance().Open(location);
        if (!bundle)
            return;  // the load itself reports what is wrong
        const auto& assets = bundle->manifest().assets;
        auto find = [&](const std::string& assembly, std::string_view first,
                        std::string_view second) -> std::optional<std::size_t> {
            for (std::string_view suffix : {first, second}) {
                const std::string file = assembly + std::string(suffix);
                auto at = std::find_if(assets.begin(), assets.end(), [&](const auto& asset) {
                    return asset.path == file || asset.path.ends_with("/" + file);
                });
                if (at != assets.end())
                    return std::size_t(at - assets.begin());
            }
            return std::nullopt;
        };
        for (const std::string& assembly : HotUpdateAssemblyNames) {
            const auto image = find(assembly, ".dll.bytes", ".dll");
            if (!image)
                continue;
            // The image's check and the libraries it needs, on a second worker: the symbols
            // (the load's largest read) are read here meanwhile. The load's read of the image
            // waits for the preparation rather than the preparation working on a copy of it.
            engine::Workers::Submit([bundle, index = *image] {
                bundle->Preread(index, [](std::span<const std::uint8_t> bytes) {
                    runtime::Runtime::Instance().PrepareModule(bytes);
                });
            });
            // Small symbols only: big ones read beside the image's two copies (the preread and
            // the module's memory) would raise the load's peak by their size.
            if (const auto symbols = find(assembly, ".pdb.bytes", ".pdb");
                symbols && bundle->AssetSize(*symbols) <= kSymbolsReadAheadLimit)
                bundle->Preread(*symbols);
        }
    };
}

bool HotUpdateLoader::TryLoadFromAssetBundle() {
    auto bundle = LoadAssetBundle(HotUpdateABName);
    if (!bundle) {
        Info("hotupdate AB not found, skip AB loading");
        return false;
    }
    try {
        int loaded = 0;
        for (const std::string& name : HotUpdateAssemblyNames) {
            // Inflated straight into the file the runtime checks and maps: held once.
            auto image = ReadImageAsset(*bundle, name + ".dll.bytes", name + ".dll",
                                        core::ReadLimits::kModuleImage);
            if (!image) {
                Warn("DLL not found in AB: " + name);
                continue;
            }
            const std::size_t imageSize = image->bytes().size();
            auto symbols = FindRawAsset(*bundle, name + ".pdb.bytes", name + ".pdb",
                                        core::ReadLimits::kModuleSymbols);
            // The module shares the asset's symbol bytes rather than copying them.
            const runtime::Module& module = runtime::Runtime::Instance().LoadModule(
                std::move(*image),
                symbols && !symbols->bytes().empty() ? symbols->sharedBytes() : nullptr);
            Info("Loaded from AB: " + name + " (" + Kb(imageSize) +
                 "KB) Assembly: " + module.FullName());
            assemblyLoadSucceeded = true;
            ++loaded;
        }
        bundle->Unload(false);
        return loaded > 0;
    } catch (...) {
        Warn("Failed to load from AB: " + CaughtError::Message());
        if (bundle)
            bundle->Unload(false);
        return false;
    }
}

void HotUpdateLoader::LoadFromDirectFiles() {
    int loaded = 0;
    // A name that cannot be loaded does not stop the loop. Success travels through
    // assemblyLoadSucceeded, which LoadAssemblyFromFile sets; the count only decides whether the
    // error line appears.
    for (const std::string& name : HotUpdateAssemblyNames)
        if (LoadAssemblyFromFile(name))
            ++loaded;
    if (loaded == 0)
        Fail("No hot update assemblies loaded from files!");
}

bool HotUpdateLoader::LoadAssemblyFromFile(std::string_view assemblyName) {
    const std::string name(assemblyName);
    Info("Trying to load from file: " + name);
    const core::ReadLimit& limit = core::ReadLimits::kModuleImage;
    // The image goes straight into the file the runtime checks and maps: held once, not twice.
    auto image = FindLooseFile(
        HotUpdateDirName, name + ".dll", limit,
        [&](const std::string& path) { return ReadImageFile(path, limit); },
        [](Bytes fetched) { return runtime::MemoryFile::Create(fetched, "aot-module"); });
    if (!image) {
        Fail("DLL not found: " + name);
        return false;
    }
    const std::size_t size = image->bytes().size();
    Info("DLL bytes loaded: " + std::to_string(size) + " bytes (" + Kb(size) + "KB)");
    auto symbols = LoadFile(name + ".pdb", core::ReadLimits::kModuleSymbols);
    // The module keeps the symbol bytes read here rather than a copy of them.
    const runtime::Module& module = runtime::Runtime::Instance().LoadModule(
        std::move(*image), symbols ? std::make_shared<const Bytes>(std::move(*symbols)) : nullptr);
    Info("Assembly.Load returned: " + module.FullName());
    assemblyLoadSucceeded = true;
    return true;
}

std::optional<HotUpdateLoader::Bytes> HotUpdateLoader::LoadFile(std::string_view fileName,
                                                                const core::ReadLimit& limit) {
    return FindLooseFile(
        HotUpdateDirName, fileName, limit,
        [&](const std::string& path) { return core::File::ReadAllBytes(path, limit); },
        [](Bytes fetched) { return fetched; });
}

// Tries the bundles already loaded, then the persistent file, then the streaming location; null
// means that none gave a bundle. Both callers unload what they get here, including a bundle that
// was found already loaded.
engine::Ref<engine::ResourceBundle> HotUpdateLoader::LoadAssetBundle(std::string_view abName) {
    // Compares by prefix, so "hotupdate" also matches a loaded bundle named "hotupdate_1". The
    // first match in the engine's list is taken.
    for (const auto& loaded : engine::ResourceBundle::GetAllLoadedAssetBundles())
        if (loaded && loaded->name().starts_with(abName))
            return loaded;
    const std::string name(abName);
    const std::string persistent = BundleFileLocation::Persistent(name);
    if (core::File::Exists(persistent)) {
        Info("Loading AB from persistent: " + name);
        // Whatever LoadFromFile gives is the answer, even null; the streaming location is tried
        // only when the persistent file does not exist.
        return engine::ResourceBundle::LoadFromFile(persistent);
    }
    const std::string streaming = BundleFileLocation::Streaming(name);
    Info("Loading AB from streaming: " + streaming);
    // Nothing checks beforehand whether the bundle is there. The error of the request is how its
    // absence shows, and callers have another route, so it is only a warning.
    auto fetched = BlockingWebRequest::Bundle(streaming);
    if (fetched.error.empty())
        return fetched.content;
    Warn("AB not found in streaming: " + name + " error: " + fetched.error);
    return nullptr;
}

// Metadata.

void HotUpdateLoader::LoadAOTMetadata() {
    core::TraceSpan span("metadata supplement");
    // The bundle is the first choice. Loose files are used when there is no bundle or when going
    // through it throws, but not when the bundle was read and none of its images was accepted.
    auto bundle = LoadAssetBundle(AOTMetadataABName);
    if (bundle) {
        try {
            int accepted = 0;
            for (const std::string& assetName : bundle->GetAllAssetNames()) {
                // Sits outside the inner try: an exception while loading an asset abandons the
                // bundle and switches to files, while one from SupplyMetadata costs only that
                // image.
                auto asset = bundle->LoadAsset<engine::TextAsset>(assetName,
                                                                  core::ReadLimits::kMetadataImage);
                if (!asset)
                    continue;
                try {
                    // Only an Ok result is counted. Another result is passed over without a log
                    // line on this route, unlike on the file route.
                    if (runtime::Runtime::Instance().SupplyMetadata(
                            asset->bytes(), kSupersetMode) == runtime::MetadataResult::Ok)
                        ++accepted;
                } catch (...) {
                    Warn("AOT metadata load failed " + assetName + ": " + CaughtError::Message());
                }
            }
            Info("AOT metadata loaded from AB: " + std::to_string(accepted) + " files");
            bundle->Unload(false);
            return;
        } catch (...) {
            Warn("Failed to load AOT from AB: " + CaughtError::Message());
            if (bundle)
                bundle->Unload(false);
        }
    }
    LoadAOTMetadataFromFiles();
}

void HotUpdateLoader::LoadAOTMetadataFromFiles() {
    core::TraceSpan span("metadata supplement", "files");
    const std::string persistentDir =
        core::Path::Combine(engine::Application::persistentDataPath(), AOTMetadataDirName);
    // The folder is chosen once for all images. If the persistent folder exists, an image missing
    // from it counts as missing, even when the streaming folder has it.
    const std::string aotDir =
        core::Directory::Exists(persistentDir)
            ? persistentDir
            : core::Path::Combine(engine::Application::streamingAssetsPath(), AOTMetadataDirName);
    Info("Loading AOT metadata from: " + aotDir);
    const std::vector<std::string> names = GetAOTFileList(aotDir);
    // Reached when a list was read but holds no names. That is accepted, and the load goes on to
    // the modules without any metadata from files.
    if (names.empty()) {
        Warn("No AOT metadata files found, skipping");
        return;
    }
    Info("AOT metadata files to load: " + std::to_string(names.size()));
    int accepted = 0, failed = 0;
    // Each name ends up in exactly one of the two counters, so they add up to the total. With the
    // fallback list and only its three "aot_" images present and accepted, the summary reads 3 OK,
    // 8 failed (total: 11).
    for (const std::string& name : names) {
        auto bytes = LoadFileFromDir(aotDir, name);
        if (!bytes) {
            ++failed;
            Warn("AOT metadata file not found: " + name);
            continue;
        }
        try {
            const runtime::MetadataResult result =
                runtime::Runtime::Instance().SupplyMetadata(*bytes, kSupersetMode);
            if (result == runtime::MetadataResult::Ok) {
                ++accepted;
            } else {
                ++failed;
                Warn("AOT metadata load error: " + name +
                     " result: " + runtime::MetadataResultName(result));
            }
        } catch (...) {
            ++failed;
            Warn("AOT metadata load exception: " + name + " " + CaughtError::Message());
        }
    }
    Info("AOT metadata loaded: " + std::to_string(accepted) + " OK, " + std::to_string(failed) +
         " failed (total: " + std::to_string(names.size()) + ")");
}

// The fallback list is only for a list that could not be obtained. One that was read is returned
// as it is, even if it is empty.
std::vector<std::string> HotUpdateLoader::GetAOTFileList(std::string_view /*aotDir*/) {
    // The list always ships in the package, whichever folder holds the images.
    const std::string listPath = core::Path::Combine(engine::Application::streamingAssetsPath(),
                                                     AOTMetadataDirName, "filelist.txt");
    if (core::Path::HasScheme(listPath)) {
        auto fetched = BlockingWebRequest::Text(listPath, core::ReadLimits::kFileList);
        if (fetched.error.empty()) {
            // The two readers treat blank lines differently, which shows in the counts: "a", a
            // blank line and "b" give two names here but three when read as a file, where the
            // blank one is later counted as failed.
            std::vector<std::string> names = AOTFileList::FromFetchedText(fetched.content);
            Info("AOT file list loaded: " + std::to_string(names.size()) + " files");
            return names;
        }
        Warn("Failed to load AOT file list: " + fetched.error);
    } else if (core::File::Exists(listPath)) {
        // A list that exists but cannot be read is as good as none.
        std::optional<std::string> text;
        try {
            text = core::File::ReadAllText(listPath, core::ReadLimits::kFileList);
        } catch (const core::IoError&) {
        }
        // Empty text still counts as a list. Only after an IoError does text stay unset and
        // control reach the fallback below.
        if (text) {
            std::vector<std::string> lines = AOTFileList::FromFileText(*text);
            Info("AOT file list loaded from file: " + std::to_string(lines.size()) + " files");
            return lines;
        }
    }
    Warn("AOT filelist.txt not found, using fallback list");
    return FallbackAOTFileList();
}

// Answers nullopt for a refused name, a missing or unreadable file and a failed request alike, and
// logs none of them; the caller writes one warning per name.
std::optional<HotUpdateLoader::Bytes> HotUpdateLoader::LoadFileFromDir(std::string_view directory,
                                                                       std::string_view fileName) {
    // The names come from the package's list, which must not reach outside the folder.
    const std::optional<std::string> found = AOTFileList::PathIn(directory, fileName);
    // A name that is not plain is dropped before any file or web access takes place.
    if (!found)
        return std::nullopt;
    const std::string& path = *found;
    if (!core::Path::HasScheme(path)) {
        if (!core::File::Exists(path))
            return std::nullopt;
        try {
            return core::File::ReadAllBytes(path, core::ReadLimits::kMetadataImage);
        } catch (const core::IoError&) {
            return std::nullopt;  // unreadable counts as missing
        }
    }
    auto fetched = BlockingWebRequest::Bytes(path, core::ReadLimits::kMetadataImage);
    if (fetched.error.empty())
        return std::move(fetched.content);
    return std::nullopt;
}

// Verification.

bool HotUpdateLoader::VerifyLoadedTypes() {
    core::TraceSpan span("type verification");
    // The marker type whose presence and shape show whether the hot-update code took effect. The
    // log texts below spell the name out again, so a change here has to be made there too.
    constexpr std::string_view kTypeName = "SceneController_Logo";
    constexpr std::size_t kListingLimit = 20;
    Info("--- Verifying loaded types ---");
    for (const std::string& name : HotUpdateAssemblyNames) {
        // Looks the module up by its bare name, without ".dll"; the load may have come from either
        // route.
        const runtime::Module* module = runtime::Runtime::Instance().FindModule(name);
        if (!module) {
            Fail("Assembly NOT found in AppDomain: " + name);
            return false;
        }
        Info("Assembly found: " + module->FullName());
        Info("Assembly location: " +
             (module->Location().empty() ? std::string("(in-memory)") : module->Location()));
        const runtime::Type* type = module->GetType(kTypeName);
        // The direct look-up failed, so every type is compared by its Name() alone. If that fails
        // too, the first type names are logged to show what the module does contain.
        if (!type) {
            Warn("GetType(\"SceneController_Logo\") returned null, trying GetTypes()...");
            try {
                std::size_t count = 0;
                // Runs on after a match so that count covers all types; with several matches the
                // last one is kept.
                for (const runtime::Type* candidate : module->GetTypes()) {
                    ++count;
                    if (candidate->Name() == kTypeName) {
                        Info("Found via GetTypes(): " + candidate->FullName());
                        type = candidate;
                    }
                }
                Info("Total types in assembly: " + std::to_string(count));
                if (!type) {
                    Fail("SceneController_Logo NOT found in assembly! Listing first 20 types:");
                    const auto types = module->GetTypes();
                    // Stops at the end of the list or after 20 entries, whichever comes first, so
                    // a module with 3 types logs 3 lines.
                    for (std::size_t i = 0; i < types.size() && i < kListingLimit; ++i)
                        Info("  [" + std::to_string(i) + "] " + types[i]->FullName());
                    return false;
                }
            } catch (...) {
                Fail("GetTypes() failed: " + CaughtError::Message());
                return false;
            }
        }
        // Holds pointers into the sequence that GetFields returns, which therefore has to stay
        // alive until the listing below is done.
        std::vector<const runtime::FieldInfo*> fields;
        for (const runtime::FieldInfo& field : type->GetFields())
            if (!field.isStatic)
                fields.push_back(&field);
        Info("SceneController_Logo found! Field count: " + std::to_string(fields.size()));
        // Static fields were left out above, so a type with two static fields and no others fails
        // here, while a single instance field is enough to pass. This tells the loaded type from a
        // placeholder of the same name.
        if (fields.empty()) {
            Fail("SceneController_Logo has 0 instance fields!");
            Fail("This means the PLACEHOLDER type is being used, NOT the hot update DLL type.");
            Fail("HybridCLR's Assembly.Load interception is NOT working correctly.");
            return false;
        }
        Info("Fields:");
        for (const runtime::FieldInfo* field : fields)
            Info("  - " + field->typeName + " " + field->name);
        // Asks the runtime as a whole with a qualified name, here "SceneController_Logo,
        // Assembly-CSharp". The answer is only logged; null does not fail the check.
        const runtime::Type* global =
            runtime::Runtime::Instance().FindType(std::string(kTypeName) + ", " + name);
        Info("Type.GetType result: " + (global ? global->FullName() : std::string("null")));
    }
    Info("--- Type verification PASSED ---");
    return true;
}

}  // namespace aot
