// engine::ResourceBundle: one open bundle file, read in place.
//
// A bundle file is a zip archive with a manifest (see BundleManifest): its own name, and each
// asset's path and type. Opening reads the manifest and the zip directory only, never the
// asset bytes, so a 1 GiB bundle opens as fast as a 1 MiB one with the same entries. A
// location is a plain path, "file://<path>", or "jar:file://<apk>!/<entry>" for a bundle
// stored uncompressed inside a package, which is then read in place (a compressed entry is
// refused with a warning).
//
// The engine owns every open bundle and keeps them in open order; bundle names are unique
// among them: opening a second bundle of a loaded name gives none and a warning naming both.
// A Ref<ResourceBundle> reports dead once the bundle was unloaded. Assets are owned by the
// bundle and handed out as Held handles: after Unload(false) those that game code still holds
// (a Held) or that an instantiated object came from stay valid until the last of these goes,
// and the rest are freed (see Held). A second load of the same asset gives the same object.
// Main thread only, except the work of the asynchronous operations, which runs on the
// engine's workers.
//
//   auto bundle = engine::ResourceBundle::LoadFromFile(location);   // none: not a bundle
//   if (bundle) auto prefab = bundle->LoadAsset<engine::GameObject>("Panel");
//
//   auto open = engine::ResourceBundle::LoadFromFileAsync(location);
//   co_await open;                                  // or: while (!open.isDone()) {}
//   engine::Ref<engine::ResourceBundle> b = open.assetBundle();
//
// Making a bundle: `aot-pack bundle OUT --name NAME [--compress] --from DIR` packs every file
// under DIR, its path relative to DIR, its type from its extension (".prefab" GameObject,
// ".scene" Scene, ".shader" Shader, ".tex" Texture2D, anything else TextAsset). At build time,
// cmake/AotPack.cmake's aot_pack_bundle() and aot_pack_apk() do it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ReadLimits.h"
#include "engine/Asset.h"
#include "engine/AsyncOperation.h"
#include "engine/Object.h"

namespace storage {
class BundleArchive;
}  // namespace storage

namespace engine {

class ResourceBundle;

// The asynchronous open of a bundle. assetBundle() is the bundle, or none when the location
// held no readable bundle or a bundle of its name was already loaded (a warning says which).
// The bundle enters the loaded list when the operation is published: by the isDone() poll
// that first sees it finished, or by the next Tick.
class BundleOpenOperation : public AsyncOperation {
  public:
    BundleOpenOperation() = default;
    // Main thread; none while running.
    Ref<ResourceBundle> assetBundle() const;

    // Implementation.
  private:
    friend class ResourceBundle;
    struct State;
    explicit BundleOpenOperation(std::shared_ptr<State> state);
};

// The asynchronous load of one asset. asset() is the asset, or none when no asset of the
// requested type has that name or its file is damaged (a warning says which). The operation
// itself does not keep the asset; the Held that asset() gives does.
class AssetLoadOperation : public AsyncOperation {
  public:
    AssetLoadOperation() = default;
    // Main thread; none while running.
    Held<Object> asset() const;
    template <class T>
    Held<T> assetAs() const {
        return Held<T>(dynamic_cast<T*>(asset().get()));
    }

    // Implementation.
  private:
    friend class ResourceBundle;
    struct State;
    explicit AssetLoadOperation(std::shared_ptr<State> state);
};

class ResourceBundle : public Object {
  public:
    // None when the location holds no readable bundle (a warning names the location and the
    // fault) or a bundle of the same name is loaded.
    static Ref<ResourceBundle> LoadFromFile(std::string_view location);
    static BundleOpenOperation LoadFromFileAsync(std::string_view location);
    // Reads the directories and manifests of these locations on one worker, in this order, so
    // that a later LoadFromFile or LoadFromFileAsync of one of them takes what was read instead
    // of reading the file (again if the file changed since). Nothing is loaded and nothing is
    // logged: a prefetched bundle is in no list until that open, which logs and fails as it
    // would have. `first`, when given, runs on that worker before the reads (the caller's own
    // work ahead, which then takes one worker, not two). Main thread.
    static void Prefetch(std::vector<std::string> locations, std::function<void()> first = {});
    // Reads ahead, on the calling thread, every asset of the bundle prefetched for `location`
    // that no load has read yet, so that its loads take the bytes instead of reading them
    // (each still applies its limit). False, and nothing read, when no bundle is kept for
    // `location` (never prefetched, failed, or opened already). Any thread; meant for a
    // worker, such as Prefetch's `first` step, and for bundles whose every asset is loaded.
    static bool PrereadPrefetched(std::string_view location);
    // Forgets everything prefetched and not yet opened. Main thread.
    static void DropPrefetched();
    // The loaded bundles, in open order.
    static std::vector<Ref<ResourceBundle>> GetAllLoadedAssetBundles();
    static void UnloadAllAssetBundles(bool unloadAllObjects);

    ~ResourceBundle() override;

    // The location it was opened from.
    const std::string& location() const { return location_; }
    // The asset paths inside the bundle, in manifest order.
    std::vector<std::string> GetAllAssetNames() const;
    // The paths of its scenes; a bundle with scenes is a scene bundle.
    std::vector<std::string> GetAllScenePaths() const;
    bool isStreamedSceneAssetBundle() const { return !GetAllScenePaths().empty(); }

    // The first asset of type T (any type for Object) whose path or file name without
    // extension equals `name`, ignoring ASCII case; none when there is none (or its file is
    // damaged: a warning says so). Scenes are not loadable as assets.
    template <class T>
    Held<T> LoadAsset(std::string_view name) {
        return Held<T>(dynamic_cast<T*>(LoadAssetOf(name, AssetTypeFilter<T>::value)));
    }
    // The same for a file of a kind with a read limit (a module image, say): an asset past it
    // is not read, and a warning names the limit.
    template <class T>
    Held<T> LoadAsset(std::string_view name, const core::ReadLimit& limit) {
        return Held<T>(dynamic_cast<T*>(LoadAssetOf(name, AssetTypeFilter<T>::value, &limit)));
    }
    // The bytes of the raw-data asset (TextAsset) of that name, handed to `piece` as they are
    // read (see storage::BundleArchive::ReadAssetPieces) rather than kept in an asset: for
    // bytes that go where they stay. An asset loaded already is handed on whole. False when
    // the bundle has no such asset, or when its read fails, with the warning LoadAsset gives;
    // what `piece` throws comes through as it is.
    bool ReadRawAsset(
        std::string_view name, const core::ReadLimit& limit,
        const std::function<void(std::span<const std::uint8_t>, std::uint64_t)>& piece);
    template <class T>
    AssetLoadOperation LoadAssetAsync(std::string_view name) {
        return LoadAssetAsyncOf(name, AssetTypeFilter<T>::value);
    }
    // Every asset of type T, in manifest order (damaged ones left out, with a warning).
    template <class T>
    std::vector<Held<T>> LoadAllAssets() {
        std::vector<Held<T>> out;
        for (Object* o : LoadAllAssetsOf(AssetTypeFilter<T>::value))
            if (auto* t = dynamic_cast<T*>(o))
                out.emplace_back(t);
        return out;
    }

    // Closes the bundle: it leaves the loaded list and its handles report dead. With true,
    // every object loaded from it is destroyed too; with false those still held (a Held, an
    // instantiated object) stay usable and the rest are freed. The file may
    // be opened again afterwards.
    void Unload(bool unloadAllLoadedObjects);

    // Implementation.
    Object* LoadAssetOf(std::string_view name, std::optional<storage::AssetType> type,
                        const core::ReadLimit* limit = nullptr);
    AssetLoadOperation LoadAssetAsyncOf(std::string_view name,
                                        std::optional<storage::AssetType> type);
    std::vector<Object*> LoadAllAssetsOf(std::optional<storage::AssetType> type);
    // For the scene loader and the shader warm-up.
    const std::shared_ptr<storage::BundleArchive>& archive() const { return archive_; }
    Object* LoadAssetAt(std::size_t index, const core::ReadLimit* limit = nullptr);
    // Makes the decoded asset at `index` its object, unless it is loaded already.
    Object* AdoptAsset(std::size_t index, detail::DecodedAsset& decoded);
    // Registers an opened archive as a loaded bundle; none (with the warning) for a name
    // that is loaded.
    static Ref<ResourceBundle> Register(std::shared_ptr<storage::BundleArchive> archive);

  private:
    explicit ResourceBundle(std::shared_ptr<storage::BundleArchive> archive);
    std::optional<std::size_t> FindAsset(std::string_view name,
                                         std::optional<storage::AssetType> type) const;

    std::string location_;
    std::shared_ptr<storage::BundleArchive> archive_;
    std::vector<std::unique_ptr<Object>> loaded_;  // by asset index; null until loaded
};

}  // namespace engine
