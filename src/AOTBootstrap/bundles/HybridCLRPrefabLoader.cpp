/*
 * Keeps the table of open bundles and the mapping from resource paths to bundles and asset paths.
 * Initialize fills the mapping, from a copy parsed ahead by a worker or by reading the file here,
 * and Resolve turns a lower-cased key into a bundle name with it. Bundles open on demand through
 * GetOrLoadBundle or ahead of need through the preload tasks; both prefer a persistent file to a
 * streaming one and enter what opened in _loadedBundles. The unloads and ResetForHotupdate close
 * bundles through Close and take their entries out, after which the next request opens the file
 * again.
 */
#include "AOTBootstrap/bundles/HybridCLRPrefabLoader.h"

#include <array>
#include <cstdio>
#include <exception>
#include <utility>

#include "AOTBootstrap/BlockingWebRequest.h"
#include "AOTBootstrap/BundleFileLocation.h"
#include "AOTBootstrap/CaughtError.h"
#include "AOTBootstrap/bundles/EssentialBundleNames.h"
#include "AOTBootstrap/bundles/MappingFile.h"
#include "AOTBootstrap/bundles/PreparedMapping.h"
#include "core/Clock.h"
#include "core/Error.h"
#include "core/Trace.h"
#include "engine/Application.h"
#include "engine/AsyncOperation.h"
#include "engine/Engine.h"
#include "engine/EngineLog.h"
#include "engine/WebRequest.h"

namespace aot {
namespace {

constexpr std::string_view kLogPrefix = "[HybridCLRPrefabLoader] ";
// The one name the block holds back. It is compared whole, so "resprefab_ui_login" still loads
// while "resprefab_ui" is refused.
constexpr std::string_view kBlockedBundle = "resprefab_ui";
// The names here must be plain file names: PreloadEssentialBundlesAsync uses the location of each
// without testing that there is one.
constexpr std::array<std::string_view, 3> kEssentialPreload = {
    "resprefab_ui_login", "resprefab_joystick", "resprefab_uguifpstools"};

std::string Count(std::size_t n) {
    return std::to_string(n);
}

// One decimal is kept: 1.26 gives "1.3". Text longer than the buffer is cut by snprintf, not
// written past its end.
std::string Seconds(float seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(seconds));
    return text;
}

std::string Prefixed(std::string_view text) {
    std::string line;
    line.reserve(kLogPrefix.size() + text.size());
    line.append(kLogPrefix).append(text);
    return line;
}

}  // namespace

std::unique_ptr<HybridCLRPrefabLoader> HybridCLRPrefabLoader::_instance;
bool HybridCLRPrefabLoader::s_isInitialized = false;
bool HybridCLRPrefabLoader::s_blockResprefabUI = false;
// When set, it stands in for the engine's own unload in Close, for every bundle this class closes.
HybridCLRPrefabLoader::BundleCloser HybridCLRPrefabLoader::s_closer;

// ---- Registry and mapping ----

HybridCLRPrefabLoader& HybridCLRPrefabLoader::Instance() {
    // Created on first use and then kept: ResetForHotupdate empties this object rather than
    // destroying it, so a reference from here stays valid across a restart.
    if (!_instance)
        _instance = std::make_unique<HybridCLRPrefabLoader>(InstanceKey());
    return *_instance;
}

void HybridCLRPrefabLoader::Initialize() {
    if (s_isInitialized)
        return;
    Instance().LoadMapping();
    // Set even when no mapping could be read, since LoadMapping only logs its failures. The boot
    // goes on with inferred bundle names, and the file is not tried again before a reset.
    s_isInitialized = true;
}

std::function<void()> HybridCLRPrefabLoader::MappingPreparation() {
    // The location is worked out now, on the calling thread, and captured: the returned function
    // is meant for a worker, while the application's folders are read on the main thread.
    return [location =
                core::Path::Combine(engine::Application::streamingAssetsPath(), MappingFileName)] {
        PreparedMapping::Instance().Prepare(location, core::ReadLimits::kMapping.bytes);
    };
}

void HybridCLRPrefabLoader::DropPreparedMapping() {
    PreparedMapping::Instance().Clear();
}

void HybridCLRPrefabLoader::LoadMapping() {
    core::TraceSpan span("mapping load");
    const std::string location =
        core::Path::Combine(engine::Application::streamingAssetsPath(), MappingFileName);
    // What a worker read and parsed meanwhile, unless the package changed since; an entry kept
    // from before would make the parse into this map differ from that one.
    if (_resPathMapping.empty())
        if (auto parsed = PreparedMapping::Instance().Take(location)) {
            _resPathMapping = std::move(parsed->map);
            LogInfo("Mapping loaded: " + Count(parsed->count) + " entries");
            return;
        }
    std::optional<std::string> text;
    // A location with a scheme, such as one inside an Android package, is no path that the file
    // functions could open, so it is fetched by a blocking request.
    if (core::Path::HasScheme(location)) {
        auto fetched = BlockingWebRequest::Text(location, core::ReadLimits::kMapping);
        if (!fetched.error.empty()) {
            LogWarning("Failed to load mapping: " + fetched.error);
            return;
        }
        text = std::move(fetched.content);
    } else if (core::File::Exists(location)) {
        // A streaming folder (desktop builds, tests) has the file itself to read.
        try {
            text = core::File::ReadAllText(location, core::ReadLimits::kMapping);
        } catch (...) {
            LogWarning("Failed to load mapping: " + CaughtError::Message());
            return;
        }
    }
    // A missing file and an empty one both end here without an exception; with no mapping, Resolve
    // has only the inferred names to offer.
    if (!text || text->empty()) {
        LogWarning("Mapping file not found: " + location);
        return;
    }
    std::size_t count = 0;
    try {
        count = MappingFile::Parse(*text, _resPathMapping);
    } catch (...) {
        // Only a mapping past the table's limits (2^31 keys, 4 GiB of entries) or the memory gets
        // here; what was read stays.
        LogWarning("Failed to load mapping: " + CaughtError::Message());
        return;
    }
    LogInfo("Mapping loaded: " + Count(count) + " entries");
}

bool HybridCLRPrefabLoader::Contains(std::string_view resourcesPath) const {
    if (!s_isInitialized)
        return false;
    // The mapping is searched by lower-cased keys, so "Prefabs/Hero" and "prefabs/hero" find the
    // same entry.
    LowerCaseKey key(resourcesPath);
    return _resPathMapping.ContainsKey(key.view());
}

bool HybridCLRPrefabLoader::IsBundleLoaded(std::string_view bundleName) const {
    return _loadedBundles.Contains(bundleName);
}

std::vector<std::string> HybridCLRPrefabLoader::GetLoadedBundleNames() const {
    return _loadedBundles.Names();
}

void HybridCLRPrefabLoader::BlockResprefabUI() {
    s_blockResprefabUI = true;
    LogInfo("resprefabUI blocked at " + Now());
}

void HybridCLRPrefabLoader::UnblockResprefabUI() {
    s_blockResprefabUI = false;
    LogInfo("resprefabUI unblocked at " + Now());
}

const std::vector<std::string>& HybridCLRPrefabLoader::EssentialBundles() {
    // Built on the first call and shared from then on, so the returned reference stays valid for
    // the process.
    static const std::vector<std::string> names(kEssentialBundleNames.begin(),
                                                kEssentialBundleNames.end());
    return names;
}

namespace {
bool IsEssential(std::string_view name) {
    for (const std::string& essential : HybridCLRPrefabLoader::EssentialBundles())
        if (essential == name)
            return true;
    return false;
}
}  // namespace

std::optional<std::string> HybridCLRPrefabLoader::InferBundleNameFromPath(
    std::string_view resourcesPath) const {
    return BundleNameRules::InferBundleName(resourcesPath);
}

bool HybridCLRPrefabLoader::IsLoginUIPanel(std::string_view uiRootName) {
    return BundleNameRules::IsLoginUIPanel(uiRootName);
}

std::optional<HybridCLRPrefabLoader::Resolved> HybridCLRPrefabLoader::Resolve(
    std::string_view key, std::string& scratch) const {
    // The key is looked up once and the answer handed on, so one search gives both the bundle and
    // the asset path. An unmapped key can still get an inferred bundle, but then has no asset
    // path. The result holds views, so `key`, `scratch` and the mapping must stay unchanged while
    // it is in use.
    std::optional<ResourcePathMap::Mapped> mapped = _resPathMapping.Find(key);
    std::optional<std::string_view> bundle = BundleNameRules::Resolve(
        key, mapped ? std::optional(mapped->bundle) : std::nullopt, scratch);
    if (!bundle)
        return std::nullopt;
    return Resolved{*bundle, mapped ? std::optional(mapped->assetPath) : std::nullopt};
}

std::string HybridCLRPrefabLoader::AssetNameOf(std::string_view resourcesPath) {
    // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
    // Without a "." the second substr keeps everything. Thus "ui/hero.v2.prefab" gives "hero.v2",
    // and "hero" stays "hero".
    std::string_view name = resourcesPath.substr(resourcesPath.rfind('/') + 1);
    return std::string(name.substr(0, name.rfind('.')));
}

std::vector<std::string> HybridCLRPrefabLoader::DistinctMappedBundles() const {
    // The views point into the mapping, so they are copied to strings: the preload tasks keep the
    // list across waits, during which a reset may clear the mapping.
    const std::vector<std::string_view> distinct = _resPathMapping.DistinctBundles();
    return std::vector<std::string>(distinct.begin(), distinct.end());
}

// ---- Locations and opens ----

std::optional<std::string> HybridCLRPrefabLoader::PersistentLocation(std::string_view bundleName) {
    // A name that is not plain has no location at all, and FileExists treats that just like a file
    // that is not there.
    if (!BundleNameRules::IsPlainBundleName(bundleName))
        return std::nullopt;
    return BundleFileLocation::Persistent(bundleName);
}

std::optional<std::string> HybridCLRPrefabLoader::StreamingLocation(std::string_view bundleName) {
    if (!BundleNameRules::IsPlainBundleName(bundleName))
        return std::nullopt;
    return BundleFileLocation::Streaming(bundleName);
}

bool HybridCLRPrefabLoader::FileExists(const std::optional<std::string>& location) {
    return location && core::File::Exists(*location);
}

std::optional<std::string> HybridCLRPrefabLoader::PreferredLocation(std::string_view bundleName) {
    std::optional<std::string> persistent = PersistentLocation(bundleName);
    // The streaming location is returned without a look at whether the file exists, so a value
    // only says where to try. None means that the name was not plain.
    return FileExists(persistent) ? persistent : StreamingLocation(bundleName);
}

std::vector<std::string> HybridCLRPrefabLoader::EssentialPreloadLocations() {
    std::vector<std::string> locations;
    // Goes through the same names and the same PreferredLocation as PreloadEssentialBundlesAsync,
    // so the two must be changed together or the reads ahead miss the opens.
    for (std::string_view name : kEssentialPreload)
        if (std::optional<std::string> location = PreferredLocation(name))
            locations.push_back(std::move(*location));
    return locations;
}

engine::Ref<engine::ResourceBundle> HybridCLRPrefabLoader::GetOrLoadBundle(
    std::string_view bundleName) {
    const std::string name(bundleName);
    if (const LoadedBundleTable::Entry* entry = _loadedBundles.Find(name)) {
        // An entry can be left behind by a bundle that is no longer live. It is then removed and
        // the file opened again, so callers are not handed a dead bundle.
        if (entry->live())
            return entry->bundle;
        _loadedBundles.Remove(name);
    }
    // Tested after the table, so a blocked bundle that is already open is still handed out; only a
    // new open is refused.
    if (s_blockResprefabUI && name == kBlockedBundle) {
        LogInfo("BLOCKED resprefab_ui load (pre-login diagnostic test)");
        return {};
    }
    engine::Ref<engine::ResourceBundle> bundle = LoadBundleFromFile(name);
    // A failure leaves no entry, so the next request tries the files again.
    if (bundle)
        _loadedBundles.Set(name, bundle);
    return bundle;
}

engine::Ref<engine::ResourceBundle> HybridCLRPrefabLoader::LoadBundleFromFile(
    std::string_view bundleName) {
    std::optional<std::string> persistent = PersistentLocation(bundleName);
    // The persistent copy decides the outcome here: if it is there but does not open, the empty
    // result is returned and the streaming copy is not tried. LoadBundleAsyncInternal does go on
    // to the streaming copy in that case.
    if (FileExists(persistent)) {
        LogInfo("Loading bundle from persistent: " + std::string(bundleName));
        return engine::ResourceBundle::LoadFromFile(*persistent);
    }
    LogInfo("Loading bundle from streaming: " + std::string(bundleName));
    engine::Ref<engine::ResourceBundle> bundle;
    if (std::optional<std::string> streaming = StreamingLocation(bundleName))
        bundle = engine::ResourceBundle::LoadFromFile(*streaming);
    if (bundle)
        return bundle;
    LogWarning("Bundle not found: " + std::string(bundleName));
    return {};
}

engine::Task HybridCLRPrefabLoader::YieldOperation(engine::AsyncOperation operation) {
    // A wait on an operation always spans a frame, as callers count on, even when the
    // operation finished before the wait began.
    const std::int64_t frame = engine::Engine::frameCount();
    co_await operation;
    // An equal count shows that the wait ended in the frame it began in. With 120 before and 120
    // after, one more frame is awaited; with 120 and 121 the wait has spanned a frame already.
    if (engine::Engine::frameCount() == frame)
        co_await engine::NextFrame{};
}

engine::Task HybridCLRPrefabLoader::LoadBundleAsyncInternal(std::string bundleName) {
    std::optional<std::string> persistent = PersistentLocation(bundleName);
    if (FileExists(persistent)) {
        engine::BundleOpenOperation open = engine::ResourceBundle::LoadFromFileAsync(*persistent);
        co_await YieldOperation(open);
        // Only a bundle that really opened ends the task here. A missing or unreadable persistent
        // copy falls through to the package's own.
        if (engine::Ref<engine::ResourceBundle> bundle = open.assetBundle()) {
            _loadedBundles.Set(bundleName, bundle);
            co_return;
        }
    }
    if (std::optional<std::string> streaming = StreamingLocation(bundleName)) {
        // The request is a local of the coroutine, so it lives across the wait and can still be
        // asked for its error and bundle afterwards.
        engine::WebRequest request = engine::WebRequest::GetAssetBundle(*streaming);
        co_await YieldOperation(request.SendWebRequest());
        if (request.error().empty()) {
            if (engine::Ref<engine::ResourceBundle> bundle = request.bundle()) {
                _loadedBundles.Set(bundleName, bundle);
                co_return;
            }
        }
    }
    // Reached when neither copy gave a bundle, or when the name was not plain and so had no
    // location. The log line is the only sign of failure; a caller that needs to know must look in
    // the table.
    LogWarning("Preload failed: " + bundleName);
}

engine::Held<engine::GameObject> HybridCLRPrefabLoader::LoadGameObject(std::string_view path) {
    return Load<engine::GameObject>(path);
}

// ---- Preloads ----

engine::Task HybridCLRPrefabLoader::PreloadEssentialBundlesAsync() {
    core::TraceSpan span("essential preload");
    LogInfo("Preloading " + Count(kEssentialPreload.size()) + " essential bundles in parallel...");
    std::vector<engine::BundleOpenOperation> asyncOps;
    std::vector<std::string> pendingBundles;
    for (std::string_view name : kEssentialPreload) {
        if (_loadedBundles.Contains(name))
            continue;
        // Each open is started here and awaited only below, so they overlap. The two vectors grow
        // together because names already in the table are skipped: index i means the same bundle
        // in both, but not in kEssentialPreload.
        asyncOps.push_back(engine::ResourceBundle::LoadFromFileAsync(*PreferredLocation(name)));
        pendingBundles.emplace_back(name);
    }
    if (asyncOps.empty())
        co_return;
    for (;;) {
        std::size_t doneCount = 0;
        for (const engine::BundleOpenOperation& op : asyncOps)
            doneCount += op.isDone() ? 1 : 0;
        // The opens are counted afresh each frame and the loop ends when none is outstanding: with
        // three opens and two done, 2 >= 3 fails and another frame passes. Opens that failed must
        // count as done too, or the wait would not end.
        if (doneCount >= asyncOps.size())
            break;
        co_await engine::NextFrame{};
    }
    for (std::size_t i = 0; i < asyncOps.size(); ++i) {
        if (engine::Ref<engine::ResourceBundle> bundle = asyncOps[i].assetBundle())
            _loadedBundles.Set(pendingBundles[i], bundle);
    }
    // The count is that of the whole table, so it includes bundles opened before this task.
    LogInfo("Essential preload done! " + Count(_loadedBundles.size()) + " bundles cached");
}

engine::Task HybridCLRPrefabLoader::PreloadRemainingBundlesAsync() {
    core::TraceSpan span("remaining preload");
    if (_remainingBundlesPreloadStarted) {
        LogInfo("PreloadRemainingBundlesAsync already started/finished, skip duplicate call");
        co_return;
    }
    // Raised before the first wait, so a second task started while this one is suspended returns
    // at the check above. ResetForHotupdate lowers it.
    _remainingBundlesPreloadStarted = true;
    if (_resPathMapping.empty())
        co_return;
    const std::vector<std::string> distinct = DistinctMappedBundles();
    LogInfo("Preloading remaining " + Count(distinct.size()) +
            " bundles STRICTLY SERIAL (1 at a time, file handles only, assets load on-demand)...");
    std::vector<std::string> pendingBundles;
    for (const std::string& name : distinct) {
        if (_loadedBundles.Contains(name))
            continue;
        // Filtering beforehand makes the total in the progress lines count only bundles with a
        // file. A mapped bundle that is not on the device is passed over without a warning.
        if (FileExists(PersistentLocation(name)) || FileExists(StreamingLocation(name)))
            pendingBundles.push_back(name);
    }
    const std::size_t totalBundles = pendingBundles.size();
    if (totalBundles == 0) {
        LogInfo("Remaining preload: no new bundles to load");
        co_return;
    }
    // The body opens just pendingBundles[startIdx], so this step has to stay 1. With 2 and five
    // bundles, only indexes 0, 2 and 4 would be opened.
    const std::size_t maxParallelPerBatch = 1;
    std::size_t loadedCount = 0, failedCount = 0, batchIndex = 0, startIdx = 0;
    while (startIdx < totalBundles) {
        ++batchIndex;
        {
            std::string bundleName = pendingBundles[startIdx];
            // Chosen when the bundle's turn comes, not when the list was made, so a persistent
            // copy that arrived in between is the one opened.
            std::string loadPath = PreferredLocation(bundleName).value_or(std::string());
            const float batchStart = engine::Application::realtimeSinceStartup();
            LogInfo("=== Loading bundle " + Count(batchIndex) + "/" + Count(totalBundles) + ": " +
                    bundleName + " ===");
            engine::BundleOpenOperation asyncOp =
                engine::ResourceBundle::LoadFromFileAsync(loadPath);
            co_await YieldOperation(asyncOp);
            if (engine::Ref<engine::ResourceBundle> bundle = asyncOp.assetBundle()) {
                _loadedBundles.Set(bundleName, bundle);
                ++loadedCount;
            } else {
                LogWarning("Failed to load bundle: " + bundleName + " (path=" + loadPath + ")");
                ++failedCount;
            }
            LogInfo("=== Bundle " + Count(batchIndex) + "/" + Count(totalBundles) + " done in " +
                    Seconds(engine::Application::realtimeSinceStartup() - batchStart) +
                    "s: " + Count(loadedCount) + " loaded, " + Count(failedCount) + " failed ===");
            // YieldOperation has already spanned a frame; this adds another between one bundle's
            // completion and the next one's open, which spreads the work while the game is
            // running.
            co_await engine::NextFrame{};
        }
        startIdx += maxParallelPerBatch;
    }
    LogInfo("Remaining preload COMPLETED! Loaded " + Count(loadedCount) +
            " bundles (file handles), failed " + Count(failedCount) + ", total " +
            Count(_loadedBundles.size()) + " cached. Assets load on-demand.");
}

// Unlike the remaining preload, this has no started flag and does not look for files first, so it
// may run again, and a mapped bundle without a file gets a "Preload failed" line.
engine::Task HybridCLRPrefabLoader::PreloadAllBundlesAsync() {
    if (_resPathMapping.empty()) {
        LogInfo("No bundles to preload");
        co_return;
    }
    const std::vector<std::string> distinct = DistinctMappedBundles();
    LogInfo("Preloading " + Count(distinct.size()) + " bundles asynchronously...");
    for (const std::string& name : distinct) {
        // Tested at each bundle's turn, so one that was opened during an earlier wait is not
        // opened a second time.
        if (!_loadedBundles.Contains(name))
            co_await LoadBundleAsyncInternal(name);
    }
    LogInfo("Preload complete! " + Count(_loadedBundles.size()) + " bundles cached");
}

engine::Task HybridCLRPrefabLoader::PreloadBundlesAsync(
    std::optional<std::vector<std::string>> bundleNames) {
    if (!bundleNames || bundleNames->empty())
        co_return;
    std::size_t loaded = 0, skipped = 0;
    // The list was passed by value and lives in the coroutine, so `name` stays valid across the
    // waits in the loop.
    for (const std::string& name : *bundleNames) {
        if (!_loadedBundles.Contains(name) &&
            (FileExists(PersistentLocation(name)) || FileExists(StreamingLocation(name)))) {
            co_await LoadBundleAsyncInternal(name);
            ++loaded;
            co_await engine::NextFrame{};
        } else {
            // Counts names already in the table as well as names without a file. Of five names
            // with two open and one missing, three are skipped.
            ++skipped;
        }
    }
    if (loaded > 0) {
        LogInfo("PreloadBundlesAsync done! Loaded " + Count(loaded) + " new bundles, skipped " +
                Count(skipped) + ", total " + Count(_loadedBundles.size()) + " cached");
    }
}

// ---- Unloads ----

void HybridCLRPrefabLoader::UnloadBundle(std::string_view bundleName, bool unloadAllLoadedObjects) {
    core::TraceSpan span("unload bundle", bundleName);
    const std::string name(bundleName);
    // Essential bundles are refused before the table is searched, whatever
    // `unloadAllLoadedObjects` says. UnloadAllBundles and ResetForHotupdate make no such
    // exception.
    if (IsEssential(name)) {
        LogInfo("UnloadBundle skipped for essential bundle: " + name);
        return;
    }
    const LoadedBundleTable::Entry* entry = _loadedBundles.Find(name);
    if (!entry)
        return;
    try {
        // Close works on the bundle that the entry holds, so the entry is removed only afterwards.
        if (entry->live())
            Close(*entry->bundle.get(), unloadAllLoadedObjects);
        _loadedBundles.Remove(name);
        LogInfo("UnloadBundle: unloaded " + name);
    } catch (...) {
        LogWarning("UnloadBundle exception for " + name + ": " + CaughtError::Message());
        // The entry goes even when the close threw: the state of such a bundle is unknown, and
        // without an entry the next request opens the file anew.
        _loadedBundles.Remove(name);
    }
}

std::vector<std::string> HybridCLRPrefabLoader::UnloadAllNonEssentialBundles(
    bool unloadAllLoadedObjects) {
    core::TraceSpan span("unload non-essential bundles");
    std::vector<std::string> released;
    std::vector<std::string> toRelease;
    // The names are gathered first, so that the second loop can remove entries without disturbing
    // a walk over the table.
    for (const std::string& name : _loadedBundles.Names())
        if (!IsEssential(name))
            toRelease.push_back(name);
    std::string essentials;
    for (const std::string& name : EssentialBundles()) {
        if (!essentials.empty())
            essentials += ",";
        essentials += name;
    }
    LogInfo("UnloadAllNonEssentialBundles: total loaded=" + Count(_loadedBundles.size()) +
            ", to unload=" + Count(toRelease.size()) + ", keeping essentials: " + essentials);
    for (const std::string& name : toRelease) {
        // Looked up afresh for each name, because an earlier close may have run a custom closer
        // that changed the table.
        const LoadedBundleTable::Entry* entry = _loadedBundles.Find(name);
        if (!entry)
            continue;
        try {
            if (entry->live())
                Close(*entry->bundle.get(), unloadAllLoadedObjects);
            _loadedBundles.Remove(name);
            // Only bundles that closed without an exception are reported. One whose close threw
            // loses its entry too, but is missing from the result.
            released.push_back(name);
        } catch (...) {
            LogWarning("Exception unloading " + name + ": " + CaughtError::Message());
            _loadedBundles.Remove(name);
        }
    }
    LogInfo("After unload: " + Count(_loadedBundles.size()) +
            " essential bundles remaining, unloaded " + Count(released.size()));
    return released;
}

// Logs the number of live bundles and touches none of them, so a caller cannot count on memory
// being freed.
std::int32_t HybridCLRPrefabLoader::UnloadNonEssentialCompressedData() {
    LogInfo("UnloadNonEssentialCompressedData: KEEP ALL " + Count(_loadedBundles.LiveCount()) +
            " bundles loaded (no Unload, avoid resource copies)");
    return 0;
}

void HybridCLRPrefabLoader::UnloadAllBundles(bool unloadAllLoadedObjects) {
    core::TraceSpan span("unload all bundles");
    LogInfo("UnloadAllBundles: unloading " + Count(_loadedBundles.size()) + " bundles...");
    // Walks a snapshot, so a closer that changes the table does not disturb the loop. Essential
    // bundles are closed as well.
    for (const LoadedBundleTable::Entry& entry : _loadedBundles.Snapshot()) {
        if (!entry.live())
            continue;
        try {
            // Guarded one by one, so a bundle that throws does not keep the rest from being
            // closed.
            Close(*entry.bundle.get(), unloadAllLoadedObjects);
        } catch (...) {
            LogWarning("UnloadAllBundles exception for " + entry.name + ": " +
                       CaughtError::Message());
        }
    }
    _loadedBundles.Clear();
    LogInfo("UnloadAllBundles complete");
}

// ---- Reopen, reload, reset ----

void HybridCLRPrefabLoader::FastReopenBundles(
    const std::optional<std::vector<std::string>>& bundleNames) {
    if (!bundleNames)
        return;
    core::Stopwatch stopwatch = core::Stopwatch::StartNew();
    std::size_t reopened = 0;
    for (const std::string& name : *bundleNames) {
        if (const LoadedBundleTable::Entry* entry = _loadedBundles.Find(name)) {
            // A live bundle is left alone and not counted; a dead entry makes way for a new one.
            if (entry->live())
                continue;
            _loadedBundles.Remove(name);
        }
        // Goes past GetOrLoadBundle, so the block on "resprefab_ui" is not applied to bundles
        // reopened here.
        if (engine::Ref<engine::ResourceBundle> bundle = LoadBundleFromFile(name)) {
            _loadedBundles.Set(name, bundle);
            ++reopened;
        }
    }
    stopwatch.Stop();
    if (reopened > 0) {
        LogInfo("FastReopenBundles: reopened " + Count(reopened) + " bundles in " +
                std::to_string(stopwatch.ElapsedMilliseconds()) + "ms");
    }
}

engine::Task HybridCLRPrefabLoader::ReloadBundleAsync(std::string bundleName) {
    // Closes nothing itself: a bundle still in the table is left as it is, so it has to be
    // unloaded first for its file to be read again.
    if (_loadedBundles.Contains(bundleName))
        co_return;
    LogInfo("Reloading bundle: " + bundleName + " at " + Now());
    co_await LoadBundleAsyncInternal(bundleName);
    LogInfo("Bundle reloaded: " + bundleName + " at " + Now());
}

void HybridCLRPrefabLoader::ResetForHotupdate() {
    core::TraceSpan span("reset", "HybridCLRPrefabLoader");
    // Reads the pointer rather than calling Instance(), so a reset before first use does not
    // create a registry only to empty it.
    HybridCLRPrefabLoader* registry = _instance.get();
    // Lowered before any bundle is closed, so Contains already answers false to code that a closer
    // runs, and the next Initialize loads the mapping again.
    s_isInitialized = false;
    s_blockResprefabUI = false;
    if (registry) {
        for (const LoadedBundleTable::Entry& entry : registry->_loadedBundles.Snapshot()) {
            if (!entry.live())
                continue;
            try {
                // Passes false, so the objects already loaded from the bundle are not asked to go
                // with it.
                Close(*entry.bundle.get(), false);
                LogInfo("ResetForHotupdate: Unloaded bundle " + entry.name);
            } catch (...) {
                LogWarning("ResetForHotupdate Unload exception for " + entry.name + ": " +
                           CaughtError::Message());
            }
        }
        registry->_loadedBundles.Clear();
        registry->_remainingBundlesPreloadStarted = false;
        // Has to be emptied for the restart: LoadMapping takes a mapping prepared by a worker only
        // when this one holds nothing.
        registry->_resPathMapping.Clear();
    }
    // Done even without a registry, since a worker can have prepared a mapping before the first
    // Instance() call.
    PreparedMapping::Instance().Clear();
    LogInfo("ResetForHotupdate: all static/instance state cleared");
}

void HybridCLRPrefabLoader::Close(engine::ResourceBundle& bundle, bool unloadAllLoadedObjects) {
    // A custom closer replaces Unload altogether and so has to do the closing itself. Exceptions
    // are not caught here: each caller has its own guard, which logs the bundle's name.
    if (s_closer) {
        s_closer(bundle, unloadAllLoadedObjects);
    } else {
        bundle.Unload(unloadAllLoadedObjects);
    }
}

// ---- Log ----

std::string HybridCLRPrefabLoader::Now() {
    return core::Clock::Current().LocalNow().ToTimeText();
}

void HybridCLRPrefabLoader::LogInfo(std::string_view text) {
    engine::EngineLog::Info(Prefixed(text));
}

void HybridCLRPrefabLoader::LogWarning(std::string_view text) {
    engine::EngineLog::Warning(Prefixed(text));
}

}  // namespace aot
