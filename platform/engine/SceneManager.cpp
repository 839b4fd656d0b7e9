/*
 * Finds scenes by name, parses them into object descriptions and swaps them in for the current
 * one. Both load methods go through Find, ReadScene and Replace; LoadScene runs them in one call,
 * while LoadSceneAsync hands the reading to an operation and replaces the scene in its second
 * step. Reading is complete before the world is touched, so a missing or unreadable scene leaves
 * the current one in place. The record of the active scene is a single static that Replace and
 * Reset overwrite.
 */
#include "engine/SceneManager.h"

#include "core/File.h"
#include "core/Trace.h"
#include "engine/Device.h"
#include "engine/EngineLog.h"
#include "engine/GameObject.h"
#include "engine/ObjectDescription.h"
#include "engine/Prefab.h"
#include "engine/ResourceBundle.h"
#include "engine/World.h"
#include "storage/BundleArchive.h"
#include "storage/Package.h"

namespace engine {

using storage::AssetType;
using storage::BundleArchive;
using storage::Package;
namespace {

Scene& Active() {
    static Scene active;
    return active;
}

// Where a scene's file is: a loaded scene bundle's asset or a built-in file.
struct Found {
    std::string name;
    std::string path;
    std::string source;                      // bundle name, or "builtin"
    std::shared_ptr<BundleArchive> archive;  // null for a built-in scene
    std::size_t index = 0;
    // Set only for a built-in scene. where() and ReadScene rely on either archive or package being
    // non-null.
    std::shared_ptr<const Package> package;
    std::string where() const {
        return archive ? archive->location() : package->path() + "!/builtin/" + path;
    }
};

// Searches loaded bundles before the package, so a bundle's scene hides a built-in one that
// matches the same name. The result shares ownership of the archive or package, which keeps it
// readable when the read happens later on another thread.
std::optional<Found> Find(std::string_view name) {
    for (const auto& bundle : ResourceBundle::GetAllLoadedAssetBundles()) {
        const auto& assets = bundle->archive()->manifest().assets;
        for (std::size_t i = 0; i < assets.size(); ++i)
            if (assets[i].type == AssetType::Scene && AssetNameMatches(assets[i].path, name))
                return Found{assets[i].name(),
                             std::string(assets[i].path),
                             bundle->name(),
                             bundle->archive(),
                             i,
                             nullptr};
    }
    if (auto package = Device::sharedPackage())
        for (const auto& path : package->scenes())
            if (AssetNameMatches(path, name))
                return Found{core::Path::GetFileNameWithoutExtension(path),
                             path,
                             "builtin",
                             nullptr,
                             0,
                             package};
    return std::nullopt;
}

void ReportUnknown(std::string_view name) {
    EngineLog::Error("Scene '" + std::string(name) +
                     "' couldn't be loaded because it is neither a built-in scene nor in a "
                     "loaded scene bundle");
}

// Any thread. Throws core::Error naming the file and the fault.
std::vector<ObjectDescription> ReadScene(const Found& found) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = found.archive ? found.archive->ReadAsset(found.index)
                              : found.package->ReadBuiltin(found.path);
        return ObjectDescription::ParseScene(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const core::Error& e) {
        // Adds the scene's name and location to the fault, since the caller logs only this
        // message. Exceptions that are not core::Error pass through unchanged.
        throw core::FormatError("Scene '" + found.name + "' (" + found.where() +
                                ") cannot be loaded: " + e.message());
    }
}

// Unloads first, so the new objects do not exist yet when the old scene's are removed. Active()
// keeps the previous Scene until the last line, once every root has been instantiated.
void Replace(const Found& found, const std::vector<ObjectDescription>& roots) {
    World::UnloadSceneObjects();
    std::vector<Ref<GameObject>> made;
    for (const auto& root : roots)
        made.emplace_back(Prefab::InstantiateInWorld(root));
    Active() = Scene(found.name, found.path, found.source, std::move(made));
}

}  // namespace

// Blocks until the scene is replaced. False means that the name was not found or the file could
// not be read, and the reason has been logged.
bool SceneManager::LoadScene(std::string_view name) {
    auto found = Find(name);
    if (!found) {
        ReportUnknown(name);
        return false;
    }
    std::vector<ObjectDescription> roots;
    try {
        roots = ReadScene(*found);
    } catch (const core::Error& e) {
        EngineLog::Error(e.message());
        return false;
    }
    Replace(*found, roots);
    return true;
}

// The name is looked up now, not when the read starts, so a bundle loaded later is not considered.
// An unknown name gives an empty operation. With overlapping loads, the one whose second step runs
// last stays active.
AsyncOperation SceneManager::LoadSceneAsync(std::string_view name) {
    auto found = Find(name);
    if (!found) {
        ReportUnknown(name);
        return {};
    }
    using Roots = std::shared_ptr<std::vector<ObjectDescription>>;
    return AsyncOperationOf<Roots>::Run(
        [found = *found] {
            core::TraceSpan span("scene read", found.name);
            return std::make_shared<std::vector<ObjectDescription>>(ReadScene(found));
        },
        [found = *found](Roots& roots, const std::string& error) {
            // An error text from the read, or a missing result, ends here before Replace, so the
            // current scene stays.
            if (!error.empty() || !roots) {
                EngineLog::Error(error.empty() ? "Scene '" + found.name + "' read nothing" : error);
                return;
            }
            Replace(found, *roots);
        });
}

Scene SceneManager::GetActiveScene() {
    return Active();
}

// Only looks the name up. The file is not read, so a true result does not promise that loading
// will succeed.
bool SceneManager::Exists(std::string_view name) {
    return Find(name).has_value();
}

// Forgets the active scene's record; it does not call World::UnloadSceneObjects.
void SceneManager::Reset() {
    Active() = Scene();
}

}  // namespace engine
