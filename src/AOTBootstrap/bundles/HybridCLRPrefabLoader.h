// HybridCLRPrefabLoader: the bundle registry. Maps resource paths to resource bundles, and
// loads, preloads, releases, reopens and resets those bundles.
//
// One shared instance (Instance(), created on first use, never destroyed) owns the bundle
// handles it opened, in `_loadedBundles`; only its unload and reset operations close them.
// The mapping file "HybridCLRPrefabMapping.txt" in the streaming-assets root says which
// bundle and asset path serve each resource path; paths it does not list get a bundle name
// inferred from their first segments. Bundle files live under "AssetbundlesCache" in the
// persistent-data folder (a hot update's copy, preferred) or the streaming assets. Only plain
// bundle names become file names: one with "/", "\\", ".." or NUL opens nothing and counts
// as not found. No operation throws; failures are absent results and log lines, each line
// beginning "[HybridCLRPrefabLoader] ", except that FastReopenBundles lets a failed open
// through. Main thread only; tasks are created here and run by the caller's component.
//
// Start-up (GameStartup):
//   aot::HybridCLRPrefabLoader::Initialize();                    // reads the mapping once
//   StartCoroutine(aot::HybridCLRPrefabLoader::Instance().PreloadEssentialBundlesAsync());
// Game code:
//   auto panel = aot::HybridCLRPrefabLoader::LoadGameObject("UI_Root_Login/Panel");
//   StartCoroutine(registry.TryLoadAssetAsync<engine::TextAsset>("cfg/items", onLoaded));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AOTBootstrap/bundles/BundleNameRules.h"
#include "AOTBootstrap/bundles/LoadedBundleTable.h"
#include "AOTBootstrap/bundles/LowerCaseKey.h"
#include "AOTBootstrap/bundles/ResourcePathMap.h"
#include "core/CaseFolding.h"
#include "core/File.h"
#include "engine/Asset.h"
#include "engine/GameObject.h"
#include "engine/ResourceBundle.h"
#include "engine/Resources.h"
#include "engine/Task.h"

namespace aot {

class HybridCLRPrefabLoader {
  public:
    static constexpr std::string_view MappingFileName = "HybridCLRPrefabMapping.txt";

    // ---- Registry and mapping ----

    // The shared instance; created (empty, nothing read) on first access.
    static HybridCLRPrefabLoader& Instance();
    // Whether Instance() has created it yet; nothing but first use may (the reset must not).
    static bool InstanceExists() { return _instance != nullptr; }
    // True once Initialize ran, whatever the mapping load gave; cleared by ResetForHotupdate.
    static bool IsInitialized() { return s_isInitialized; }
    // Reads the mapping once: from the APK through a local web request (a tight poll on the
    // main thread), or from the streaming folder as a file. Later calls do nothing until
    // ResetForHotupdate.
    static void Initialize();
    // Work for a worker while the hot-update load runs: reads and parses the mapping of a
    // package ahead, for Initialize to take unless the package changed since (see
    // PreparedMapping); logs nothing. Main thread (it reads the application's folders); the
    // work, any thread.
    static std::function<void()> MappingPreparation();
    // Forgets a mapping read ahead and not taken. Main thread.
    static void DropPreparedMapping();

    // Whether the lower-cased path is a key of the mapping; false before Initialize.
    bool Contains(std::string_view resourcesPath) const;
    // Whether the name has an entry in the loaded-bundle table, live or dead.
    bool IsBundleLoaded(std::string_view bundleName) const;
    // A copy of the table's names, in its order.
    std::vector<std::string> GetLoadedBundleNames() const;

    // While blocked, the synchronous open of "resprefab_ui" (and only that name) is refused.
    static void BlockResprefabUI();
    static void UnblockResprefabUI();

    // The bundles UnloadBundle and UnloadAllNonEssentialBundles never release, in order.
    static const std::vector<std::string>& EssentialBundles();
    // Where the essential preload would open its bundles if it started now, in its order.
    static std::vector<std::string> EssentialPreloadLocations();

    // ---- Asset loads ----

    // Every load gives a Held: what the caller keeps of it stays alive and usable after its
    // bundle is closed with objects kept (an unload or reset with false), and is destroyed
    // by a close with true; what nobody keeps is freed at the close.

    // The registry's asset when it can supply it, else exactly what the built-in resource
    // loader gives for `path` as written.
    template <class T>
    static engine::Held<T> Load(std::string_view path);
    static engine::Held<engine::GameObject> LoadGameObject(std::string_view path);
    // The registry's asset or none; never the built-in loader. Opens the bundle on first use.
    template <class T>
    engine::Held<T> TryLoad(std::string_view resourcesPath);
    // A task that opens the bundle asynchronously if needed, loads the asset asynchronously
    // and calls `callback` exactly once (with none on any failure), from a step of the task.
    // An empty callback: the task does nothing at all.
    template <class T>
    engine::Task TryLoadAssetAsync(std::string resourcesPath,
                                   std::function<void(engine::Held<T>)> callback);

    // ---- Preloads: tasks for the caller's component ----

    // "resprefab_ui_login", "resprefab_joystick", "resprefab_uguifpstools", opened side by
    // side and polled once per frame.
    engine::Task PreloadEssentialBundlesAsync();
    // Every mapped bundle not yet loaded that has a file, one at a time (at least two frames
    // each), with timing lines. Runs once until ResetForHotupdate.
    engine::Task PreloadRemainingBundlesAsync();
    // Every mapped bundle not yet loaded, one bundle-open task after another.
    engine::Task PreloadAllBundlesAsync();
    // The given names not yet loaded that have a file, one after another, a frame apart.
    engine::Task PreloadBundlesAsync(std::optional<std::vector<std::string>> bundleNames);

    // ---- Unloads ----

    void UnloadBundle(std::string_view bundleName, bool unloadAllLoadedObjects = false);
    // The names released, dead entries included.
    std::vector<std::string> UnloadAllNonEssentialBundles(bool unloadAllLoadedObjects = false);
    // Counts the live bundles and closes nothing; always 0.
    std::int32_t UnloadNonEssentialCompressedData();
    void UnloadAllBundles(bool unloadAllLoadedObjects = false);

    // ---- Reopen, reload, reset ----

    // Opens each name again synchronously unless it is live; absent: nothing. An exception
    // from an open reaches the caller.
    void FastReopenBundles(const std::optional<std::vector<std::string>>& bundleNames);
    // Opens one bundle asynchronously unless the name has an entry, live or dead.
    engine::Task ReloadBundleAsync(std::string bundleName);
    // Closes every live bundle (objects kept) and clears the maps and flags; the instance,
    // if it exists, stays. Does not create the instance.
    static void ResetForHotupdate();

    // Implementation: only Instance() can name the key, so there is one registry.
    struct InstanceKey {
        explicit InstanceKey() = default;
    };
    explicit HybridCLRPrefabLoader(InstanceKey) {}

  private:
    friend struct HybridCLRPrefabLoaderTestPeer;

    void LoadMapping();
    std::optional<std::string> InferBundleNameFromPath(std::string_view resourcesPath) const;
    static bool IsLoginUIPanel(std::string_view uiRootName);
    // Bundle resolution on a lower-cased key, and the key's mapped asset path if it has one.
    // The views last until the mapping is cleared or `scratch` changes.
    struct Resolved {
        std::string_view bundle;
        std::optional<std::string_view> assetPath;
    };
    std::optional<Resolved> Resolve(std::string_view key, std::string& scratch) const;
    // The asset name of an unmapped path, in the caller's case: the part after the last "/"
    // (a "\\" is part of the name), less everything from its last "." on.
    static std::string AssetNameOf(std::string_view resourcesPath);

    engine::Ref<engine::ResourceBundle> GetOrLoadBundle(std::string_view bundleName);
    engine::Ref<engine::ResourceBundle> LoadBundleFromFile(std::string_view bundleName);
    engine::Task LoadBundleAsyncInternal(std::string bundleName);

    // Locations of a bundle file; none for a name that is not a plain file name.
    static std::optional<std::string> PersistentLocation(std::string_view bundleName);
    static std::optional<std::string> StreamingLocation(std::string_view bundleName);
    static bool FileExists(const std::optional<std::string>& location);
    // Persistent if a file exists there, else streaming (untested).
    static std::optional<std::string> PreferredLocation(std::string_view bundleName);
    // The distinct bundle names of the mapping, in order of first occurrence.
    std::vector<std::string> DistinctMappedBundles() const;
    // Waits for `operation` and then for a frame boundary, if the wait passed none.
    static engine::Task YieldOperation(engine::AsyncOperation operation);
    static void Close(engine::ResourceBundle& bundle, bool unloadAllLoadedObjects);
    static std::string Now();
    static void LogInfo(std::string_view text);
    static void LogWarning(std::string_view text);

    static std::unique_ptr<HybridCLRPrefabLoader> _instance;
    static bool s_isInitialized;
    static bool s_blockResprefabUI;
    // Stands in for the engine's close (ResourceBundle::Unload) in the unload and reset
    // operations when set; empty in shipping use.
    using BundleCloser = std::function<void(engine::ResourceBundle&, bool unloadAllLoadedObjects)>;
    static BundleCloser s_closer;

    // Columns 2 and 3 of the mapping file by column 1, in one table: they share their keys.
    ResourcePathMap _resPathMapping;
    LoadedBundleTable _loadedBundles;
    bool _remainingBundlesPreloadStarted = false;
};

// ---- Template definitions ----

template <class T>
engine::Held<T> HybridCLRPrefabLoader::Load(std::string_view path) {
    if (IsInitialized()) {
        if (engine::Held<T> asset = Instance().TryLoad<T>(path))
            return asset;
    }
    return engine::Resources::Load<T>(path);
}

template <class T>
engine::Held<T> HybridCLRPrefabLoader::TryLoad(std::string_view resourcesPath) {
    if (!IsInitialized())
        return {};
    LowerCaseKey key(resourcesPath);
    std::string scratch;
    std::optional<Resolved> resolved = Resolve(key.view(), scratch);
    if (!resolved)
        return {};
    engine::Ref<engine::ResourceBundle> bundle = GetOrLoadBundle(resolved->bundle);
    if (!bundle)
        return {};
    if (resolved->assetPath)
        return bundle->LoadAsset<T>(*resolved->assetPath);
    std::string fileName = AssetNameOf(resourcesPath);
    if (engine::Held<T> direct = bundle->LoadAsset<T>(fileName))
        return direct;
    for (const engine::Held<T>& asset : bundle->LoadAllAssets<T>()) {
        if (asset && core::CaseFolding::EqualsIgnoreCase(asset->name(), fileName))
            return asset;
    }
    return {};
}

template <class T>
engine::Task HybridCLRPrefabLoader::TryLoadAssetAsync(
    std::string resourcesPath, std::function<void(engine::Held<T>)> callback) {
    if (!callback)
        co_return;
    if (!IsInitialized()) {
        callback({});
        co_return;
    }
    std::string key = LowerCaseKey::Lower(resourcesPath);
    std::string bundleName;
    {
        std::string scratch;
        std::optional<Resolved> resolved = Resolve(key, scratch);
        if (!resolved) {
            callback({});
            co_return;
        }
        bundleName = std::string(resolved->bundle);
    }
    engine::Ref<engine::ResourceBundle> bundle = _loadedBundles.FindLive(bundleName);
    if (!bundle) {
        co_await LoadBundleAsyncInternal(bundleName);
        bundle = _loadedBundles.FindLive(bundleName);
        if (!bundle) {
            callback({});
            co_return;
        }
    }
    // Looked up again: the mapping may have been reset while the bundle opened.
    std::optional<ResourcePathMap::Mapped> mapped = _resPathMapping.Find(key);
    std::string assetName = mapped ? std::string(mapped->assetPath) : AssetNameOf(resourcesPath);
    engine::AssetLoadOperation load = bundle->LoadAssetAsync<T>(assetName);
    co_await YieldOperation(load);
    callback(load.assetAs<T>());
}

}  // namespace aot
