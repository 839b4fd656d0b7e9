// What game code keeps of a prefab from the registry across each unload and the reset: alive
// and usable after a close that keeps objects, dead after one that destroys them; an asset it
// does not keep is freed at the close, and a kept one with its last handle.
//
//   keep_objects_probe APK PERSISTENT_DIR
//
// The APK's mapping names "probe/panel" (a prefab named ProbePanel) and "probe/note" (a text)
// in the bundle "resprefab_probe". Prints one line per close; exits 0 only when each behaved.
#include <cstdio>
#include <exception>
#include <functional>
#include <string>

#include "AOTBootstrap/bundles/HybridCLRPrefabLoader.h"
#include "engine/Device.h"
#include "engine/GameObject.h"
#include "engine/TextAsset.h"

namespace {

using aot::HybridCLRPrefabLoader;

struct Close {
    const char* name;
    bool destroysObjects;
    std::function<void(HybridCLRPrefabLoader&)> run;
};

const Close kCloses[] = {
    {"UnloadBundle(false)", false, [](auto& r) { r.UnloadBundle("resprefab_probe", false); }},
    {"UnloadAllNonEssentialBundles(false)", false,
     [](auto& r) { r.UnloadAllNonEssentialBundles(false); }},
    {"UnloadAllBundles(false)", false, [](auto& r) { r.UnloadAllBundles(false); }},
    {"ResetForHotupdate()", false, [](auto&) { HybridCLRPrefabLoader::ResetForHotupdate(); }},
    {"UnloadBundle(true)", true, [](auto& r) { r.UnloadBundle("resprefab_probe", true); }},
    {"UnloadAllNonEssentialBundles(true)", true,
     [](auto& r) { r.UnloadAllNonEssentialBundles(true); }},
    {"UnloadAllBundles(true)", true, [](auto& r) { r.UnloadAllBundles(true); }},
};

// One close on freshly loaded assets; the text says what was seen.
bool Probe(const Close& close, std::string& seen) {
    HybridCLRPrefabLoader::ResetForHotupdate();
    HybridCLRPrefabLoader::Initialize();
    HybridCLRPrefabLoader& registry = HybridCLRPrefabLoader::Instance();
    auto panel = registry.TryLoad<engine::GameObject>("probe/Panel");  // the handle it gives
    engine::Ref<engine::TextAsset> note = registry.TryLoad<engine::TextAsset>("probe/Note");
    if (!panel || !note) {
        seen = "the probe's assets did not load";
        return false;
    }
    engine::Ref<engine::GameObject> look = panel;
    close.run(registry);
    seen = std::string("kept prefab ") + (panel ? "alive" : "dead") + ", unkept text " +
           (note ? "alive" : "freed");
    if (close.destroysObjects)
        return !panel && !look && !note;
    if (!panel || note)
        return false;
    engine::GameObject* instance = engine::GameObject::Instantiate(*panel);
    seen += ", instance " + instance->name();
    engine::Object::DestroyImmediate(instance);
    panel = {};
    seen += std::string(", prefab ") + (look ? "still alive" : "freed") + " with its last handle";
    return instance && !look;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: keep_objects_probe APK PERSISTENT_DIR\n");
        return 2;
    }
    try {
        engine::Device::Open(argv[1], argv[2]);
        int failed = 0;
        for (const Close& close : kCloses) {
            std::string seen;
            const bool ok = Probe(close, seen);
            failed += ok ? 0 : 1;
            std::printf("%s %s: %s\n", ok ? "ok" : "FAILED", close.name, seen.c_str());
        }
        engine::Device::Close();
        return failed == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "keep_objects_probe: %s\n", e.what());
        return 1;
    }
}
