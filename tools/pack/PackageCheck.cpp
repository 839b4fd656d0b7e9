#include "PackageCheck.h"

#include <algorithm>
#include <functional>
#include <map>

#include "AOTBootstrap/bundles/EssentialBundleNames.h"
#include "core/PersistentFolders.h"
#include "core/ReadLimits.h"
#include "engine/Asset.h"
#include "engine/ObjectDescription.h"
#include "runtime/RuntimeError.h"
#include "runtime/SignedImage.h"

namespace pack {
namespace {

std::string InAssets(std::string_view folder) {
    return "assets/" + std::string(folder) + "/";
}

// What the boot layer looks for, by the names it uses.
const std::string kBundles = InAssets(core::PersistentFolders::kAssetBundles);
constexpr std::string_view kMapping = "assets/HybridCLRPrefabMapping.txt";
const std::string kMetadataFolder = InAssets(core::PersistentFolders::kAOTMetadata);
const std::string kFileList = kMetadataFolder + "filelist.txt";
const std::string kModuleFolder = InAssets(core::PersistentFolders::kHotUpdateDlls);
constexpr std::string_view kSceneList = "builtin/scenes.txt";
constexpr std::string_view kStartupComponent = "GameStartup";
constexpr std::string_view kCoreScenes = "scenes_core";
constexpr std::string_view kModuleBundle = core::PersistentFolders::kModuleBundle;
const std::vector<std::string> kModules = {"Assembly-CSharp"};

class Findings {
  public:
    void Error(std::string file, std::string reason) {
        list_.push_back({true, std::move(file), std::move(reason)});
    }
    void Warning(std::string file, std::string reason) {
        list_.push_back({false, std::move(file), std::move(reason)});
    }
    std::vector<Finding> Take() { return std::move(list_); }

  private:
    std::vector<Finding> list_;
};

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

std::string_view Trim(std::string_view text) {
    constexpr std::string_view kBlank = " \t\v\f\r\n";
    auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::string FileName(std::string_view path) {
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void CheckBundles(const PackageFiles& package, Findings& findings) {
    for (const std::string& name : package.names()) {
        if (!name.starts_with(kBundles))
            continue;
        if (!package.IsStored(name)) {
            findings.Error(name,
                           "is compressed in the APK; the engine opens a bundle in place "
                           "only when it is stored");
            continue;
        }
        try {
            auto bundle = package.OpenBundle(name);
            if (bundle->name() != FileName(name))
                findings.Error(name, "the manifest names the bundle '" + bundle->name() +
                                         "', not '" + FileName(name) + "' as its file is named");
        } catch (const core::Error& e) {
            findings.Error(name, "does not open as a bundle: " + e.message());
        }
    }
}

void CheckMapping(const PackageFiles& package, Findings& findings) {
    const auto text = package.Read(kMapping, core::ReadLimits::kMapping.bytes);
    if (!text)
        return;
    std::map<std::string, std::size_t, std::less<>> seen;
    for (const Line& line : NumberedLines(*text)) {
        if (line.text.empty() || line.text.front() == '#')
            continue;
        const std::string at = std::string(kMapping) + ":" + std::to_string(line.number);
        if (std::count(line.text.begin(), line.text.end(), '|') < 2) {
            findings.Warning(at,
                             "fewer than three '|'-separated fields; the registry ignores "
                             "the line");
            continue;
        }
        const std::string key(Trim(line.text.substr(0, line.text.find('|'))));
        if (std::any_of(key.begin(), key.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
            findings.Warning(at, "the key '" + key +
                                     "' has upper-case letters; look-ups lower-case the path, "
                                     "so it is never found");
        if (auto [earlier, added] = seen.emplace(key, line.number); !added) {
            findings.Warning(at, "the key '" + key +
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
        const std::string at = std::string(kFileList) + ":" + std::to_string(line.number);
        if (Trim(line.text).empty())
            findings.Warning(at, "a blank name; it names no image and fails as a missing file");
        else if (!package.Has(std::string(kMetadataFolder) + std::string(line.text)))
            findings.Warning(at, "'" + std::string(line.text) + "' names no image in " +
                                     std::string(kMetadataFolder));
    }
}

// The module's image as the loader finds it: in the hotupdate bundle, else a loose file.
std::optional<std::pair<std::string, std::vector<std::uint8_t>>> FindModule(
    const PackageFiles& package, const std::string& module) {
    const std::string bundleName = std::string(kBundles) + std::string(kModuleBundle);
    if (package.Has(bundleName)) {
        try {
            auto bundle = package.OpenBundle(bundleName);
            const auto& assets = bundle->manifest().assets;
            for (const std::string& asset : {module + ".dll.bytes", module + ".dll"})
                for (std::size_t i = 0; i < assets.size(); ++i)
                    if (assets[i].type == storage::AssetType::TextAsset &&
                        engine::AssetNameMatches(assets[i].path, asset))
                        return std::pair(bundleName + "!/" + std::string(assets[i].path),
                                         bundle->ReadAsset(i));
        } catch (const core::Error&) {
            // Reported with the bundles; the loader then falls back to loose files.
        }
    }
    const std::string loose = std::string(kModuleFolder) + module + ".dll";
    if (auto bytes = package.Read(loose, core::ReadLimits::kModuleImage.bytes))
        return std::pair(loose, std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
    return std::nullopt;
}

void CheckModules(const PackageFiles& package, std::span<const runtime::PublicKey> trusted,
                  Findings& findings) {
    for (const std::string& module : kModules) {
        auto found = FindModule(package, module);
        if (!found) {
            findings.Error(std::string(kModuleFolder) + module + ".dll",
                           "the hot-update module " + module + " is missing: neither the " +
                               std::string(kModuleBundle) + " bundle nor a loose file holds it");
            continue;
        }
        const auto& [where, bytes] = *found;
        try {
            auto image = runtime::SignedImage::Parse(bytes);
            if (!image.trailer()) {
                findings.Error(where, "the module is not signed; the runtime refuses it");
            } else if (!trusted.empty()) {
                image.Verify(trusted);
            } else if (!image.SignatureHolds()) {
                findings.Error(where,
                               "the module's signature does not hold: the image was "
                               "altered after signing");
            }
        } catch (const runtime::RuntimeError& e) {
            findings.Error(where, e.message());
        }
    }
}

bool HasComponent(const engine::ObjectDescription& object, std::string_view type) {
    for (const auto& component : object.components)
        if (component.type == type)
            return true;
    for (const auto& child : object.children)
        if (HasComponent(child, type))
            return true;
    return false;
}

void CheckScenes(const PackageFiles& package, Findings& findings) {
    const auto list = package.Read(kSceneList, core::ReadLimits::kSceneList.bytes);
    std::string boot;
    if (list)
        for (const Line& line : NumberedLines(*list))
            if (boot.empty())
                boot = std::string(Trim(line.text));
    if (!list)
        findings.Error(std::string(kSceneList), "is missing: the engine has no boot scene to open");
    else if (boot.empty())
        findings.Error(std::string(kSceneList), "lists no scene: the engine has no boot scene");
    if (!boot.empty()) {
        const std::string file = "builtin/" + boot;
        try {
            auto text = package.Read(file, engine::ObjectDescription::kMaxFileBytes);
            if (!text)
                findings.Error(file, "the boot scene listed first in " + std::string(kSceneList) +
                                         " is missing");
            else if (auto roots = engine::ObjectDescription::ParseScene(*text);
                     std::none_of(roots.begin(), roots.end(), [](const auto& root) {
                         return HasComponent(root, kStartupComponent);
                     }))
                findings.Error(file, "the boot scene has no " + std::string(kStartupComponent) +
                                         " component, so nothing starts the boot layer");
        } catch (const core::Error& e) {
            findings.Error(file, "the boot scene does not parse: " + e.message());
        }
    }
    const std::string core = std::string(kBundles) + std::string(kCoreScenes);
    if (!package.Has(core))
        findings.Error(core,
                       "is missing: the boot falls back to the built-in scenes and its "
                       "scripts go missing");
    for (std::string_view name : aot::kEssentialBundleNames)
        if (!package.Has(std::string(kBundles) + std::string(name)))
            findings.Warning(std::string(kBundles) + std::string(name),
                             "the essential bundle is absent; what the game loads from it "
                             "falls back to the built-in resources");
}

}  // namespace

std::vector<Finding> PackageCheck::Run(const PackageFiles& package,
                                       std::span<const runtime::PublicKey> trustedKeys) {
    Findings findings;
    CheckBundles(package, findings);
    CheckMapping(package, findings);
    CheckFileList(package, findings);
    CheckModules(package, trustedKeys, findings);
    CheckScenes(package, findings);
    return findings.Take();
}

}  // namespace pack
