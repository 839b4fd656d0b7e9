#include "engine/ResourceBundle.h"

#include <algorithm>
#include <exception>

#include "core/Trace.h"
#include "engine/EngineLog.h"
#include "engine/ObjectAccess.h"
#include "engine/TextAsset.h"
#include "engine/Workers.h"
#include "storage/BundleArchive.h"
#include "storage/PrefetchedBundles.h"

namespace engine {

using storage::AssetType;
using storage::BundleArchive;
using storage::BundleAsset;
namespace {

// The loaded bundles in open order. Main thread only.
std::vector<std::unique_ptr<ResourceBundle>>& Loaded() {
    static std::vector<std::unique_ptr<ResourceBundle>> loaded;
    return loaded;
}

// Objects of bundles unloaded with Unload(false) that something still holds; the last Held
// frees each.
std::vector<std::unique_ptr<Object>>& Kept() {
    static std::vector<std::unique_ptr<Object>> kept;
    return kept;
}

// A bundle someone destroyed directly counts as unloaded.
void DropDead() {
    auto& loaded = Loaded();
    std::erase_if(loaded, [](const auto& b) { return !b->IsAlive(); });
}

std::string OpenFault(std::string_view location, const std::exception& e) {
    // Errors of the core library supply their own message(); other exceptions fall back to what().
    auto* error = dynamic_cast<const core::Error*>(&e);
    return "Cannot open bundle '" + std::string(location) +
           "': " + (error ? error->message() : std::string(e.what()));
}

}  // namespace

namespace detail {
// Does nothing for an object that is not in the kept list.
void ReleaseOrphan(Object* object) {
    auto& kept = Kept();
    auto it =
        std::find_if(kept.begin(), kept.end(), [&](const auto& o) { return o.get() == object; });
    if (it == kept.end())
        return;
    // Ownership moves to a local first, so the object is destroyed on return, when the list no
    // longer has an entry for it.
    std::unique_ptr<Object> freed = std::move(*it);
    kept.erase(it);
}
}  // namespace detail

struct BundleOpenOperation::State final : detail::OperationState {
    std::string location;
    std::shared_ptr<BundleArchive> archive;  // from the worker, until published
    std::string fault;
    Ref<ResourceBundle> bundle;

    void Publish() override {
        // A null archive means the worker caught an exception, and the fault text it left is
        // logged here instead of on the worker.
        if (archive)
            bundle = ResourceBundle::Register(std::move(archive));
        else
            EngineLog::Warning(fault);
    }
};

BundleOpenOperation::BundleOpenOperation(std::shared_ptr<State> state)
    : AsyncOperation(std::move(state)) {}

Ref<ResourceBundle> BundleOpenOperation::assetBundle() const {
    // The poll matters beyond the test: the isDone() call that first sees the work finished also
    // publishes it, which sets the bundle read below. A default-constructed operation has no state
    // and gives none.
    if (!state_ || !isDone())
        return {};
    return static_cast<const State&>(*state_).bundle;
}

struct AssetLoadOperation::State final : detail::OperationState {
    Ref<ResourceBundle> bundle;
    std::size_t index = 0;
    std::shared_ptr<detail::DecodedAsset> decoded;  // null: nothing to make
    Ref<Object> asset;

    // With nothing decoded, the asset keeps what was set at launch: none for an unknown name, or
    // the object that was already loaded.
    void Publish() override {
        ResourceBundle* owner = bundle.get();
        if (!owner || !decoded)
            return;  // not found, or the bundle was unloaded meanwhile
        asset = owner->AdoptAsset(index, *decoded);
    }
};

AssetLoadOperation::AssetLoadOperation(std::shared_ptr<State> state)
    : AsyncOperation(std::move(state)) {}

Held<Object> AssetLoadOperation::asset() const {
    if (!state_ || !isDone())
        return {};
    return static_cast<const State&>(*state_).asset;
}

// The name and location are read before the archive is moved from; the slot count then has to come
// from the member, as the parameter is empty by that point.
ResourceBundle::ResourceBundle(std::shared_ptr<BundleArchive> archive)
    : Object(archive->name()),
      location_(archive->location()),
      archive_(std::move(archive)),
      loaded_(archive_->manifest().assets.size()) {}

ResourceBundle::~ResourceBundle() = default;

Ref<ResourceBundle> ResourceBundle::Register(std::shared_ptr<BundleArchive> archive) {
    // Dead bundles go first, so that their names do not block a new bundle of the same name.
    DropDead();
    auto& loaded = Loaded();
    for (const auto& other : loaded)
        if (other->name() == archive->name()) {
            EngineLog::Warning("Cannot load bundle '" + archive->location() +
                               "': a bundle named '" + other->name() +
                               "' is already loaded (from '" + other->location() + "')");
            return {};
        }
    loaded.push_back(std::unique_ptr<ResourceBundle>(new ResourceBundle(std::move(archive))));
    return Ref<ResourceBundle>(loaded.back().get());
}

Ref<ResourceBundle> ResourceBundle::LoadFromFile(std::string_view location) {
    std::shared_ptr<BundleArchive> archive;
    try {
        archive = storage::PrefetchedBundles::TakeOrOpen(location);
    } catch (const std::exception& e) {
        EngineLog::Warning(OpenFault(location, e));
        return {};
    }
    return Register(std::move(archive));
}

BundleOpenOperation ResourceBundle::LoadFromFileAsync(std::string_view location) {
    core::Trace::Instant("bundle open requested", {{"detail", location}});
    auto state = std::make_shared<BundleOpenOperation::State>();
    state->location = std::string(location);
    auto* raw = state.get();
    BundleOpenOperation::Launch(state, [raw] {
        core::TraceSpan span("bundle open", raw->location);
        try {
            raw->archive = storage::PrefetchedBundles::TakeOrOpen(raw->location);
        } catch (const std::exception& e) {
            raw->fault = OpenFault(raw->location, e);
        }
    });
    return BundleOpenOperation(std::move(state));
}

void ResourceBundle::Prefetch(std::vector<std::string> locations, std::function<void()> first) {
    core::Trace::Instant("bundle prefetch requested");
    Workers::Submit([locations = std::move(locations), first = std::move(first)] {
        if (first)
            first();
        for (const std::string& location : locations) {
            core::TraceSpan span("bundle prefetch", location);
            storage::PrefetchedBundles::Instance().Open(location);
        }
    });
}

bool ResourceBundle::PrereadPrefetched(std::string_view location) {
    auto archive = storage::PrefetchedBundles::Instance().Kept(location);
    if (!archive)
        return false;
    core::TraceSpan span("bundle preread", location);
    for (std::size_t i = 0; i < archive->manifest().assets.size(); ++i)
        if (archive->manifest().assets[i].type != AssetType::Scene)
            archive->Preread(i);
    return true;
}

void ResourceBundle::DropPrefetched() {
    storage::PrefetchedBundles::Instance().Clear();
}

std::vector<Ref<ResourceBundle>> ResourceBundle::GetAllLoadedAssetBundles() {
    DropDead();
    std::vector<Ref<ResourceBundle>> out;
    for (const auto& bundle : Loaded())
        out.emplace_back(bundle.get());
    return out;
}

void ResourceBundle::UnloadAllAssetBundles(bool unloadAllObjects) {
    // Walks a snapshot, because Unload erases from the loaded list. The handle test skips a bundle
    // that died while earlier ones were being unloaded.
    for (auto& bundle : GetAllLoadedAssetBundles())
        if (bundle)
            bundle->Unload(unloadAllObjects);
}

std::vector<std::string> ResourceBundle::GetAllAssetNames() const {
    std::vector<std::string> names;
    for (const auto& asset : archive_->manifest().assets)
        names.emplace_back(asset.path);
    return names;
}

std::vector<std::string> ResourceBundle::GetAllScenePaths() const {
    std::vector<std::string> paths;
    for (const auto& asset : archive_->manifest().assets)
        if (asset.type == AssetType::Scene)
            paths.emplace_back(asset.path);
    return paths;
}

// A linear search where the first match in manifest order wins. The type is tested along with the
// name: with "ui/Panel.tex" at 0 and "ui/Panel.prefab" at 1, asking for a GameObject "Panel" gives
// 1.
std::optional<std::size_t> ResourceBundle::FindAsset(std::string_view name,
                                                     std::optional<AssetType> type) const {
    const auto& assets = archive_->manifest().assets;
    for (std::size_t i = 0; i < assets.size(); ++i)
        if (AssetTypeAccepts(type, assets[i].type) && AssetNameMatches(assets[i].path, name))
            return i;
    return std::nullopt;
}

Object* ResourceBundle::AdoptAsset(std::size_t index, detail::DecodedAsset& decoded) {
    if (index >= loaded_.size())
        return nullptr;
    // Keeps one object per asset. If two asynchronous loads of the same asset both decode it, the
    // first to publish fills the slot and the second gets that same object.
    if (loaded_[index] && loaded_[index]->IsAlive())
        return loaded_[index].get();
    loaded_[index] = detail::MakeAsset(decoded, location_);
    return loaded_[index].get();
}

Object* ResourceBundle::LoadAssetAt(std::size_t index, const core::ReadLimit* limit) {
    const auto& assets = archive_->manifest().assets;
    if (index >= assets.size() || assets[index].type == AssetType::Scene)
        return nullptr;
    // Checked before reading, so a repeated load costs no decoding. A slot whose object has been
    // destroyed counts as empty and is loaded again.
    if (loaded_[index] && loaded_[index]->IsAlive())
        return loaded_[index].get();
    std::shared_ptr<detail::DecodedAsset> decoded;
    try {
        decoded = detail::DecodeAsset(std::string(assets[index].path), assets[index].type,
                                      archive_->ReadAsset(index, limit));
    } catch (const std::exception& e) {
        // A failed read or decode becomes a failure record and goes through AdoptAsset just as a
        // good one does.
        decoded = detail::FailedAsset(std::string(assets[index].path), e.what());
    }
    return AdoptAsset(index, *decoded);
}

bool ResourceBundle::ReadRawAsset(
    std::string_view name, const core::ReadLimit& limit,
    const std::function<void(std::span<const std::uint8_t>, std::uint64_t)>& piece) {
    auto index = FindAsset(name, AssetType::TextAsset);
    if (!index)
        return false;
    if (loaded_[*index] && loaded_[*index]->IsAlive()) {
        auto* text = dynamic_cast<TextAsset*>(loaded_[*index].get());
        if (!text)
            return false;
        piece(text->bytes(), text->bytes().size());
        return true;
    }
    const std::string path(archive_->manifest().assets[*index].path);
    std::exception_ptr fromPiece;
    try {
        archive_->ReadAssetPieces(*index, limit,
                                  [&](std::span<const std::uint8_t> bytes, std::uint64_t size) {
                                      try {
                                          piece(bytes, size);
                                      } catch (...) {
                                          fromPiece = std::current_exception();
                                          throw;
                                      }
                                  });
    } catch (const std::exception& e) {
        if (fromPiece)
            std::rethrow_exception(fromPiece);
        auto failed = detail::FailedAsset(path, e.what());
        detail::MakeAsset(*failed, location_);  // warns as a failed load does
        return false;
    }
    return true;
}

Object* ResourceBundle::LoadAssetOf(std::string_view name, std::optional<AssetType> type,
                                    const core::ReadLimit* limit) {
    auto index = FindAsset(name, type);
    return index ? LoadAssetAt(*index, limit) : nullptr;
}

AssetLoadOperation ResourceBundle::LoadAssetAsyncOf(std::string_view name,
                                                    std::optional<AssetType> type) {
    auto state = std::make_shared<AssetLoadOperation::State>();
    state->bundle = Ref<ResourceBundle>(this);
    auto index = FindAsset(name, type);
    if (!index) {
        // Launched with no work and no decoded data, so the caller still gets an ordinary
        // operation, whose asset is none.
        AssetLoadOperation::Launch(state, {});
        return AssetLoadOperation(std::move(state));
    }
    state->index = *index;
    if (loaded_[*index] && loaded_[*index]->IsAlive()) {
        // The existing object is set up front; decoded stays null, so Publish leaves it alone.
        state->asset = Ref<Object>(loaded_[*index].get());
        AssetLoadOperation::Launch(state, {});
        return AssetLoadOperation(std::move(state));
    }
    auto* raw = state.get();
    BundleAsset asset = archive_->manifest().assets[*index];
    // Stands until the work replaces it. A null here would make Publish treat the load as a name
    // that was not found.
    raw->decoded = detail::FailedAsset(std::string(asset.path), "the load did not run");
    // Sharing the archive keeps it open for the read even if the bundle is unloaded and freed
    // meanwhile.
    AssetLoadOperation::Launch(state, [raw, archive = archive_, asset, i = *index] {
        try {
            raw->decoded =
                detail::DecodeAsset(std::string(asset.path), asset.type, archive->ReadAsset(i));
        } catch (const std::exception& e) {
            raw->decoded = detail::FailedAsset(std::string(asset.path), e.what());
        }
    });
    return AssetLoadOperation(std::move(state));
}

std::vector<Object*> ResourceBundle::LoadAllAssetsOf(std::optional<AssetType> type) {
    std::vector<Object*> out;
    const auto& assets = archive_->manifest().assets;
    // Scenes and assets that yield no object are skipped, so the result can be shorter than the
    // number of matching entries.
    for (std::size_t i = 0; i < assets.size(); ++i)
        if (AssetTypeAccepts(type, assets[i].type))
            if (Object* o = LoadAssetAt(i))
                out.push_back(o);
    return out;
}

void ResourceBundle::Unload(bool unloadAllLoadedObjects) {
    auto& loaded = Loaded();
    auto it = std::find_if(loaded.begin(), loaded.end(),
                           [this](const auto& b) { return b.get() == this; });
    if (it == loaded.end())
        return;
    std::unique_ptr<ResourceBundle> self = std::move(*it);
    loaded.erase(it);
    if (!unloadAllLoadedObjects)
        for (auto& object : loaded_)
            if (object && object->IsAlive() && object->holdCount() > 0) {
                detail::ObjectAccess::MarkOrphaned(*object);
                Kept().push_back(std::move(object));
            }
    loaded_.clear();  // destroys the rest: their handles report dead
    // `self` goes last: this object is freed on return.
}

}  // namespace engine
