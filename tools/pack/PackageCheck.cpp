/*
 * Looks through an opened package for what would stop or hinder the boot, and returns the problems
 * as a list of findings instead of stopping at the first. The checks run one after another and
 * share two objects: Findings gathers the results, and Seen carries facts from earlier checks to
 * later ones. Bundles and built-in scenes supply the component types in use, the hot-update module
 * supplies the types it declares, and the last check compares the two. The order of the calls in
 * Run therefore matters as well as fixing the order of the findings.
 */
#include "PackageCheck.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

#include "AOTBootstrap/bundles/EssentialBundleNames.h"
#include "ModuleTypes.h"
#include "core/PersistentFolders.h"
#include "core/ReadLimits.h"
#include "engine/Asset.h"
#include "engine/ObjectDescription.h"
#include "runtime/ElfImage.h"
#include "runtime/ModuleManifest.h"
#include "runtime/RuntimeError.h"
#include "runtime/SignedImage.h"

namespace pack {
namespace {

// Ends in a slash, so that a file name can be appended directly and a prefix test cannot match a
// sibling folder whose name merely starts the same.
std::string InAssets(std::string_view folder) {
    return "assets/" + std::string(folder) + "/";
}

// What the boot layer looks for, by the names it uses.
const std::string kBundles = InAssets(core::PersistentFolders::kAssetBundles);
constexpr std::string_view kMapping = "assets/HybridCLRPrefabMapping.txt";
const std::string kMetadataFolder = InAssets(core::PersistentFolders::kAOTMetadata);
// Built from kMetadataFolder at start-up. Such constants are initialised from top to bottom within
// a source file, so this one has to stay below it.
const std::string kFileList = kMetadataFolder + "filelist.txt";
const std::string kModuleFolder = InAssets(core::PersistentFolders::kHotUpdateDlls);
constexpr std::string_view kSceneList = "builtin/scenes.txt";
constexpr std::string_view kStartupComponent = "GameStartup";
constexpr std::string_view kMainSceneField = "mainSceneName";
// GameStartup's own default for the field.
constexpr std::string_view kDefaultMainScene = "SceneLogo";
constexpr std::string_view kCoreScenes = "scenes_core";
constexpr std::string_view kModuleBundle = core::PersistentFolders::kModuleBundle;
// CheckModules assigns Seen::moduleTypes rather than adding to it, and CheckTypes names only the
// first module in its message. A second entry here needs both changed.
const std::vector<std::string> kModules = {"Assembly-CSharp"};

// Collects findings in the order they are reported. The public methods differ only in the severity
// and in which of entry and line they fill in; the rest stays empty or 0, which Finding::Where
// reads as absent.
class Findings {
  public:
    void Error(std::string file, std::string reason) {
        Add(true, std::move(file), {}, 0, std::move(reason));
    }
    void Warning(std::string file, std::string reason) {
        Add(false, std::move(file), {}, 0, std::move(reason));
    }
    void EntryError(std::string file, std::string entry, std::string reason) {
        Add(true, std::move(file), std::move(entry), 0, std::move(reason));
    }
    // `line` counts from 1; with 0 Finding::Where would leave the line out.
    void LineWarning(std::string file, std::size_t line, std::string reason) {
        Add(false, std::move(file), {}, line, std::move(reason));
    }
    // Moves the list out, so it is called once, after the last check.
    std::vector<Finding> Take() { return std::move(list_); }

  private:
    // The braces fill Finding by position: error, file, entry, line, reason. Reordering the
    // members of Finding means reordering them here.
    void Add(bool error, std::string file, std::string entry, std::size_t line,
             std::string reason) {
        list_.push_back({error, std::move(file), std::move(entry), line, std::move(reason)});
    }
    std::vector<Finding> list_;
};

// A component type as a scene or prefab names it, and where.
struct TypeUse {
    std::string file;
    // Empty when the scene or prefab is a file of its own under builtin/ and not an asset in a
    // bundle.
    std::string entry;
    std::string type;
};

// What the checks learn on the way that later ones compare against.
struct Seen {
    // Filled by CheckBundles and then CheckScenes. A type appears once per file and entry, however
    // many objects carry it.
    std::vector<TypeUse> uses;
    // Whether "scenes_core" opened, and its scenes by asset path.
    bool coreOpened = false;
    std::vector<std::string> coreScenes;
    // The module's component types; nothing when they are unknown.
    std::optional<std::vector<std::string>> moduleTypes;
};

// Walks the object and its descendants, adding a type only if this file and entry do not have it
// yet. Three objects of one scene with the same component give one use; the same component in
// another prefab gives a second, so that each place gets its own finding.
void CollectTypes(const engine::ObjectDescription& object, const std::string& file,
                  const std::string& entry, std::vector<TypeUse>& uses) {
    for (const auto& component : object.components)
        if (std::none_of(uses.begin(), uses.end(), [&](const TypeUse& use) {
                return use.file == file && use.entry == entry && use.type == component.type;
            }))
            uses.push_back({file, entry, component.type});
    for (const auto& child : object.children)
        CollectTypes(child, file, entry, uses);
}

// The object trees of a scene or prefab file, by its extension or asset type.
std::vector<engine::ObjectDescription> ParseObjects(std::string_view text, bool scene) {
    if (scene)
        return engine::ObjectDescription::ParseScene(text);
    // A prefab has a single root, wrapped in a list so that callers can loop over scenes and
    // prefabs alike.
    std::vector<engine::ObjectDescription> roots;
    roots.push_back(engine::ObjectDescription::ParsePrefab(text));
    return roots;
}

// `text` is a view into the string that was split, which must outlive the lines.
struct Line {
    std::size_t number;  // 1-based, as an editor counts
    std::string_view text;
};

// Lines ending at LF, CR LF or CR, empty ones included.
std::vector<Line> NumberedLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t number = 1;
    while (!text.empty()) {
        std::size_t end = text.find_first_of("\r\n");
        lines.push_back({number++, text.substr(0, end)});
        if (end == std::string_view::npos)
            break;
        end += (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
        text.remove_prefix(end);
    }
    return lines;
}

// Returns a view into `text`, empty when there is nothing but blanks. For "  ab " first is 2 and
// the last non-blank is 3, so the length is 3 - 2 + 1 = 2.
std::string_view Trim(std::string_view text) {
    constexpr std::string_view kBlank = " \t\v\f\r\n";
    auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// What follows the last slash, or the whole path when it has none.
std::string FileName(std::string_view path) {
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Opens the bundles and reads back their assets, recording for the later checks which component
// types the scenes and prefabs use and which scenes "scenes_core" holds. A bundle that fails is
// reported and skipped; a failing asset does not keep the others in its bundle from being checked.
void CheckBundles(const PackageFiles& package, Findings& findings, Seen& seen) {
    for (const std::string& name : package.names()) {
        if (!name.starts_with(kBundles))
            continue;
        if (!package.IsStored(name)) {
            findings.Error(name,
                           "is compressed in the APK; the engine opens a bundle in place "
                           "only when it is stored");
            continue;
        }
        std::unique_ptr<storage::BundleArchive> bundle;
        try {
            bundle = package.OpenBundle(name);
        } catch (const core::Error& e) {
            findings.Error(name, "does not open as a bundle: " + e.message());
            continue;
        }
        // Set only once the bundle has opened, so that CheckScenes can tell a scene that is absent
        // from a bundle that could not be looked into.
        seen.coreOpened = seen.coreOpened || FileName(name) == kCoreScenes;
        // A wrong name does not end the check: the assets are still read below.
        if (bundle->name() != FileName(name))
            findings.Error(name, "the manifest names the bundle '" + bundle->name() + "', not '" +
                                     FileName(name) + "' as its file is named");
        // Every asset read back as the engine reads it, so a damaged entry shows now and not
        // when the game first asks for it.
        const auto& assets = bundle->manifest().assets;
        for (std::size_t i = 0; i < assets.size(); ++i) {
            const std::string entry(assets[i].path);
            const bool scene = assets[i].type == storage::AssetType::Scene;
            // Recorded before the read, so a damaged scene still counts as present. It gets its
            // own finding below and not a second one about a missing main scene.
            if (scene && FileName(name) == kCoreScenes)
                seen.coreScenes.push_back(entry);
            std::vector<std::uint8_t> bytes;
            try {
                bytes = bundle->ReadAsset(i);
            } catch (const core::Error& e) {
                findings.EntryError(name, entry, "does not read back: " + e.message());
                continue;
            }
            // Other asset types hold no object tree; reading them back is their whole check.
            if (!scene && assets[i].type != storage::AssetType::GameObject)
                continue;
            try {
                const std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                                            bytes.size());
                // The whole text is parsed before the first type is collected, so an entry that
                // does not parse leaves no partial uses behind.
                for (const auto& root : ParseObjects(text, scene))
                    CollectTypes(root, name, entry, seen.uses);
            } catch (const core::Error& e) {
                findings.EntryError(name, entry, "does not parse: " + e.message());
            }
        }
    }
}

// The mapping is optional here: without the file there is no finding.
void CheckMapping(const PackageFiles& package, Findings& findings) {
    const auto text = package.Read(kMapping, core::ReadLimits::kMapping.bytes);
    if (!text)
        return;
    // Key to the line that last gave it.
    std::map<std::string, std::size_t, std::less<>> seen;
    for (const Line& line : NumberedLines(*text)) {
        if (line.text.empty() || line.text.front() == '#')
            continue;
        const std::string at(kMapping);
        // Two separators make three fields: "a|b|c" passes, "a|b" has only one separator and is
        // reported. A line of blanks is not empty, so it is reported here too.
        if (std::count(line.text.begin(), line.text.end(), '|') < 2) {
            findings.LineWarning(at, line.number,
                                 "fewer than three '|'-separated fields; the registry ignores "
                                 "the line");
            continue;
        }
        // Trimmed, so that keys differing only in the blanks around them count as duplicates.
        const std::string key(Trim(line.text.substr(0, line.text.find('|'))));
        if (std::any_of(key.begin(), key.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
            findings.LineWarning(at, line.number,
                                 "the key '" + key +
                                     "' has upper-case letters; look-ups lower-case the path, "
                                     "so it is never found");
        if (auto [earlier, added] = seen.emplace(key, line.number); !added) {
            findings.LineWarning(at, line.number,
                                 "the key '" + key +
                                     "' is given again; this line overrides "
                                     "line " +
                                     std::to_string(earlier->second));
            earlier->second = line.number;
        }
    }
}

void CheckFileList(const PackageFiles& package, Findings& findings) {
    const auto text = package.Read(kFileList, core::ReadLimits::kFileList.bytes);
    if (!text)
        return;
    for (const Line& line : NumberedLines(*text)) {
        const std::string at = kFileList;
        // Trimming serves only to recognise a blank line. The look-up below uses the line as
        // written, so a name with a trailing space does not match the file without it.
        if (Trim(line.text).empty())
            findings.LineWarning(at, line.number,
                                 "a blank name; it names no image and fails as a missing file");
        else if (!package.Has(std::string(kMetadataFolder) + std::string(line.text)))
            findings.LineWarning(at, line.number,
                                 "'" + std::string(line.text) + "' names no image in " +
                                     std::string(kMetadataFolder));
    }
}

// Owns the image bytes and remembers where they came from, so that findings can point at the
// bundle entry or the loose file.
struct FoundModule {
    std::string file;
    std::string entry;  // in the hotupdate bundle; "" for a loose file
    std::vector<std::uint8_t> bytes;
};

// The module's image as the loader finds it: in the hotupdate bundle, else a loose file.
std::optional<FoundModule> FindModule(const PackageFiles& package, const std::string& module) {
    const std::string bundleName = std::string(kBundles) + std::string(kModuleBundle);
    if (package.Has(bundleName)) {
        try {
            auto bundle = package.OpenBundle(bundleName);
            const auto& assets = bundle->manifest().assets;
            // The name is the outer loop, so a ".dll.bytes" asset wins over a ".dll" one wherever
            // the two stand in the manifest. Only text assets count.
            for (const std::string& asset : {module + ".dll.bytes", module + ".dll"})
                for (std::size_t i = 0; i < assets.size(); ++i)
                    if (assets[i].type == storage::AssetType::TextAsset &&
                        engine::AssetNameMatches(assets[i].path, asset))
                        return FoundModule{bundleName, std::string(assets[i].path),
                                           bundle->ReadAsset(i)};
        } catch (const core::Error&) {
            // Reported with the bundles; the loader then falls back to loose files.
        }
    }
    // Reached when the bundle is absent, holds no matching asset, or threw while it was opened or
    // read.
    const std::string loose = std::string(kModuleFolder) + module + ".dll";
    if (auto bytes = package.Read(loose, core::ReadLimits::kModuleImage.bytes))
        return FoundModule{loose, "", std::vector<std::uint8_t>(bytes->begin(), bytes->end())};
    return std::nullopt;
}

// Checks the signature first and the image after it. A signature finding does not end the check,
// so one module can be reported for both, and its types are still learnt for CheckTypes.
void CheckModules(const PackageFiles& package, std::span<const runtime::PublicKey> trusted,
                  Findings& findings, Seen& seen) {
    for (const std::string& module : kModules) {
        auto found = FindModule(package, module);
        if (!found) {
            findings.Error(std::string(kModuleFolder) + module + ".dll",
                           "the hot-update module " + module + " is missing: neither the " +
                               std::string(kModuleBundle) + " bundle nor a loose file holds it");
            continue;
        }
        // These are references into `found`, which has to stay alive as long as the image is in
        // use.
        const auto& [file, entry, bytes] = *found;
        try {
            auto image = runtime::SignedImage::Parse(bytes);
            // Three cases: no trailer means unsigned; with trusted keys Refusal decides and
            // supplies the message; without keys only the signature itself is tested, which tells
            // whether the image was altered but not whether its signer is accepted.
            if (!image.trailer()) {
                findings.EntryError(file, entry,
                                    "the module is not signed; the runtime refuses it");
            } else if (!trusted.empty()) {
                if (auto refusal = image.Refusal(trusted))
                    findings.EntryError(file, entry, refusal->message);
            } else if (!image.SignatureHolds()) {
                findings.EntryError(file, entry,
                                    "the module's signature does not hold: the image was "
                                    "altered after signing");
            }
            // What the loader checks before the module's code runs, and its stored types.
            auto description = ModuleTypes::Stored(image.payload());
            // Thrown rather than reported directly, so that it ends in the handler for corrupt
            // images and skips the type list.
            if (!runtime::ElfImage::Parse(image.payload()).Exports(runtime::kManifestEntryPoint))
                throw runtime::BadImageError(std::string("the library exports no ") +
                                             runtime::kManifestEntryPoint + " entry point");
            // seen.moduleTypes stays unset, which makes CheckTypes return at once. Warning takes
            // no entry, so the entry is joined to the file name in the form Finding::Where uses.
            if (!description)
                findings.Warning(file + (entry.empty() ? "" : "!/" + entry),
                                 "the module carries no type description (built without "
                                 "aot_add_hotupdate_module?), so the component types that "
                                 "scenes and prefabs name are not checked");
            else
                seen.moduleTypes = ModuleTypes::Components(*description);
        } catch (const runtime::BadImageError& e) {
            // An image that throws does not get as far as setting seen.moduleTypes, so its scenes
            // are not also reported for types that could not be read.
            findings.EntryError(
                file, entry, "the module image is corrupt, the runtime refuses it: " + e.message());
        } catch (const runtime::RuntimeError& e) {
            findings.EntryError(file, entry, e.message());
        }
    }
}

// Depth-first through the object and its children, stopping at the first match.
bool HasComponent(const engine::ObjectDescription& object, std::string_view type) {
    for (const auto& component : object.components)
        if (component.type == type)
            return true;
    for (const auto& child : object.children)
        if (HasComponent(child, type))
            return true;
    return false;
}

// The main scene the boot scene's start-up component names, or its default.
std::string MainSceneName(const std::vector<engine::ObjectDescription>& objects) {
    // An object's own components come before its children, and the field counts only when it holds
    // a string.
    for (const auto& object : objects) {
        for (const auto& component : object.components)
            if (component.type == kStartupComponent)
                for (const auto& [field, value] : component.fields)
                    if (field == kMainSceneField)
                        if (auto* text = std::get_if<std::string>(&value))
                            return *text;
        // The default doubles as "nothing found": when a subtree returns it, the search goes on to
        // the next object; any other name ends it.
        if (auto name = MainSceneName(object.children); name != kDefaultMainScene)
            return name;
    }
    return std::string(kDefaultMainScene);
}

// Checks the scene list, the built-in scenes and prefabs, then the boot scene and the main scene
// it names. It needs CheckBundles to have run, since the main scene may be in "scenes_core".
void CheckScenes(const PackageFiles& package, Findings& findings, Seen& seen) {
    const auto list = package.Read(kSceneList, core::ReadLimits::kSceneList.bytes);
    // The non-blank lines in file order; the first is the boot scene.
    std::vector<std::string> listed;
    if (list)
        for (const Line& line : NumberedLines(*list))
            if (auto path = Trim(line.text); !path.empty())
                listed.emplace_back(path);
    if (!list)
        findings.Error(std::string(kSceneList), "is missing: the engine has no boot scene to open");
    else if (listed.empty())
        findings.Error(std::string(kSceneList), "lists no scene: the engine has no boot scene");
    // Built-in scenes and prefabs name component types as bundled ones do.
    for (const std::string& name : package.names()) {
        // The boot scene is left out of this loop because it is parsed further down with messages
        // of its own; taking it here as well would report a parse failure twice.
        const bool scene = name.ends_with(".scene");
        if (!name.starts_with("builtin/") || (!scene && !name.ends_with(".prefab")) ||
            (!listed.empty() && name == "builtin/" + listed.front()))
            continue;
        try {
            if (auto text = package.Read(name, engine::ObjectDescription::kMaxFileBytes))
                for (const auto& root : ParseObjects(*text, scene))
                    CollectTypes(root, name, "", seen.uses);
        } catch (const core::Error& e) {
            findings.Error(name, "does not parse: " + e.message());
        }
    }
    // Stays empty when the boot scene is missing, does not parse or lacks the start-up component.
    // Those have their own findings, and the main scene check below is then skipped.
    std::string mainScene;
    if (!listed.empty()) {
        const std::string file = "builtin/" + listed.front();
        try {
            auto text = package.Read(file, engine::ObjectDescription::kMaxFileBytes);
            if (!text) {
                findings.Error(file, "the boot scene listed first in " + std::string(kSceneList) +
                                         " is missing");
            } else {
                auto roots = engine::ObjectDescription::ParseScene(*text);
                for (const auto& root : roots)
                    CollectTypes(root, file, "", seen.uses);
                // The component may sit anywhere in the trees, not only on a root.
                if (std::none_of(roots.begin(), roots.end(), [](const auto& root) {
                        return HasComponent(root, kStartupComponent);
                    }))
                    findings.Error(file, "the boot scene has no " + std::string(kStartupComponent) +
                                             " component, so nothing starts the boot layer");
                else
                    mainScene = MainSceneName(roots);
            }
        } catch (const core::Error& e) {
            findings.Error(file, "the boot scene does not parse: " + e.message());
        }
    }
    const std::string core = std::string(kBundles) + std::string(kCoreScenes);
    if (!package.Has(core))
        findings.Error(core,
                       "is missing: the boot falls back to the built-in scenes and its "
                       "scripts go missing");
    // The boot opens the main scene from "scenes_core", else the built-in scene of its name
    // (without "scenes_core", that is reported above).
    const auto matches = [&](const std::string& path) {
        return engine::AssetNameMatches(path, mainScene);
    };
    // Needs a known main scene and an opened "scenes_core", as a bundle that is absent or does not
    // open has been reported already. A non-empty mainScene also implies a non-empty `listed`,
    // which front() below relies on.
    if (!mainScene.empty() && seen.coreOpened &&
        std::none_of(seen.coreScenes.begin(), seen.coreScenes.end(), matches) &&
        std::none_of(listed.begin(), listed.end(), matches))
        findings.Error("builtin/" + listed.front(),
                       "the main scene '" + mainScene + "' (" + std::string(kStartupComponent) +
                           "." + std::string(kMainSceneField) + ") is in neither " +
                           std::string(kCoreScenes) +
                           " nor the built-in scenes: the boot stops before it");
    // Warnings, unlike the missing "scenes_core" above, because the game has a fallback for these.
    for (std::string_view name : aot::kEssentialBundleNames)
        if (!package.Has(std::string(kBundles) + std::string(name)))
            findings.Warning(std::string(kBundles) + std::string(name),
                             "the essential bundle is absent; what the game loads from it "
                             "falls back to the built-in resources");
}

// Every component type a scene or prefab names, against the module's and the precompiled ones.
void CheckTypes(Findings& findings, const Seen& seen) {
    // Without the module's types, its own components would be reported as undeclared, so nothing
    // is compared.
    if (!seen.moduleTypes || seen.uses.empty())
        return;
    // Asked for only now, because it loads the boot layer's library, which is not needed when
    // there is nothing to compare.
    auto precompiled = ModuleTypes::Precompiled();
    if (!precompiled) {
        // One warning for the whole package, filed under the first use because a finding needs a
        // file; `uses` is not empty here.
        findings.Warning(seen.uses.front().file,
                         "the component types that scenes and prefabs name are not checked: "
                         "the boot layer's library (lib/libaot_boot.so beside bin/aot-pack) "
                         "did not load");
        return;
    }
    for (const TypeUse& use : seen.uses) {
        const auto& own = *seen.moduleTypes;
        // Both lists must be sorted for the binary search: Components sorts the module's, and
        // Precompiled promises sorted names.
        if (std::binary_search(own.begin(), own.end(), use.type) ||
            std::binary_search(precompiled->begin(), precompiled->end(), use.type))
            continue;
        findings.EntryError(use.file, use.entry,
                            "names the component type '" + use.type +
                                "', which neither the module " + kModules.front() +
                                " nor the precompiled code declares: the boot warns that the "
                                "script is missing and runs on without it");
    }
}

}  // namespace

// CheckTypes comes last because it needs the uses from CheckBundles and CheckScenes and the types
// from CheckModules. Errors that a check does not catch, such as a mapping file over its size
// limit, leave Run as exceptions, without a list.
std::vector<Finding> PackageCheck::Run(const PackageFiles& package,
                                       std::span<const runtime::PublicKey> trustedKeys) {
    Findings findings;
    Seen seen;
    CheckBundles(package, findings, seen);
    CheckMapping(package, findings);
    CheckFileList(package, findings);
    CheckModules(package, trustedKeys, findings, seen);
    CheckScenes(package, findings, seen);
    CheckTypes(findings, seen);
    return findings.Take();
}

std::string Finding::Where() const {
    if (line > 0)
        return file + ":" + std::to_string(line);
    return entry.empty() ? file : file + "!/" + entry;
}

}  // namespace pack
