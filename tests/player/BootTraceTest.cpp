// The sample device booted in this process with tracing on: the order of the start-up's
// bundle opens as the trace shows it, and the spans of the operations the game code calls
// after the boot (unloads and resets).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "AOTBootstrap/boot/GameStartup.h"
#include "AOTBootstrap/bundles/HybridCLRPrefabLoader.h"
#include "core/Trace.h"
#include "engine/Device.h"
#include "engine/Engine.h"
#include "engine/EngineLog.h"
#include "engine/SceneManager.h"
#include "runtime/Runtime.h"
#include "runtime/Settings.h"
#include "testing/EngineTestPeer.h"
#include "testing/HeldWorkers.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

engine::Task ReleaseNextFrame(std::shared_ptr<testing_support::HeldWorkers> held) {
    co_await engine::NextFrame{};
    held->Release();
}

std::string FileName(const std::string& location) {
    return location.substr(location.find_last_of('/') + 1);
}

TEST(BootTrace, CoreScenesAndEssentialOpensAllBeginBeforeTheFirstIsAwaited) {
    char pattern[] = "/tmp/aot-boot-trace-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path scratch = pattern;
    runtime::Settings settings;
    settings.AddTrustedKeyFile(AOT_DEV_PUBLIC_KEY);
    runtime::Runtime::Instance().Configure(settings);
    engine::Device::Open(AOT_SAMPLE_DEVICE, (scratch / "files").string());
    core::Trace::NameThread("main");
    core::Trace::Start();

    // The workers are held from the moment the start-up begins its opens until the next
    // frame: no open can finish, so none can be awaited with success, before all have begun.
    std::shared_ptr<testing_support::HeldWorkers> held;
    auto hold = engine::EngineLog::AddListener([&](const engine::LogEntry& entry) {
        if (entry.text ==
            "[GameStartup] Loading scenes_core, essential Prefab bundles in "
            "parallel...") {
            held = std::make_shared<testing_support::HeldWorkers>();
            engine::Engine::StartTask(ReleaseNextFrame(held));
        }
    });
    ASSERT_TRUE(engine::SceneManager::LoadScene("Boot"));
    engine::Engine::RunUntil(
        [] {
            auto scene = engine::SceneManager::GetActiveScene();
            return scene.IsValid() && scene.name() == "SceneLogo";
        },
        {.maxSeconds = std::chrono::seconds(30), .frameTime = std::chrono::milliseconds(1)});
    ASSERT_NE(held, nullptr) << "the start-up never began its opens";
    hold.Reset();
    // What the game's code does before a hot-update restart.
    aot::HybridCLRPrefabLoader::Instance().UnloadBundle("resprefab_joystick", false);
    aot::HybridCLRPrefabLoader::Instance().UnloadAllBundles(false);
    aot::GameStartup::ResetForHotupdate();
    aot::HybridCLRPrefabLoader::ResetForHotupdate();
    core::Trace::Stop();
    const json trace = json::parse(core::Trace::ToJson());

    const std::set<std::string> startup = {"scenes_core", "resprefab_ui_login",
                                           "resprefab_joystick", "resprefab_uguifpstools"};
    std::map<std::string, double> requested;  // bundle, when its open was asked for
    std::map<std::string, double> opened;     // bundle, when its open ended on a worker
    std::map<int, std::string> threads;
    std::map<std::string, int> spans;
    for (const json& e : trace["traceEvents"]) {
        const std::string ph = e["ph"];
        const std::string name = e["name"];
        if (ph == "M")
            threads[e["tid"]] = e["args"]["name"];
        if (ph == "X" || ph == "b")
            ++spans[name];
        if (ph == "i" && name == "bundle open requested") {
            const std::string bundle = FileName(e["args"]["detail"]);
            if (startup.contains(bundle) && !requested.contains(bundle))
                requested[bundle] = e["ts"];
        }
        if (ph == "X" && name == "bundle open") {
            const std::string bundle = FileName(e["args"]["detail"]);
            EXPECT_THAT(threads[e["tid"]], testing::StartsWith("worker ")) << bundle;
            if (startup.contains(bundle) && !opened.contains(bundle))
                opened[bundle] = e["ts"].get<double>() + e["dur"].get<double>();
        }
    }
    ASSERT_EQ(requested.size(), startup.size()) << trace.dump(1);
    ASSERT_EQ(opened.size(), startup.size()) << trace.dump(1);
    double firstDone = opened.begin()->second;
    for (const auto& [bundle, at] : opened)
        firstDone = std::min(firstDone, at);
    for (const auto& [bundle, at] : requested)
        EXPECT_LT(at, firstDone) << bundle << " was asked for only after an open had ended";

    EXPECT_EQ(spans["unload bundle"], 1);
    EXPECT_EQ(spans["unload all bundles"], 1);
    EXPECT_EQ(spans["reset"], 2);

    engine::EngineTestPeer::Reset();
    fs::remove_all(scratch);
}

}  // namespace
