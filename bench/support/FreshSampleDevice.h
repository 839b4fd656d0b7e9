// bench_support::FreshSampleDevice: puts the process back to before a boot of the sample APK
// (no bundle, task, scene, module or metadata left, an empty persistent folder) and opens the
// device again, so boots in one process can be timed one after another. Main thread.
#pragma once

#include <filesystem>
#include <string>

#include "AOTBootstrap/boot/GameStartup.h"
#include "AOTBootstrap/bundles/HybridCLRPrefabLoader.h"
#include "engine/Device.h"
#include "engine/Engine.h"
#include "engine/ResourceBundle.h"
#include "engine/SceneManager.h"
#include "runtime/Runtime.h"
#include "testing/EngineTestPeer.h"
#include "testing/RuntimeTestPeer.h"
#include "testing/SceneManagerTestPeer.h"

namespace bench_support {

inline void FreshSampleDevice(const std::string& apk, const std::string& persistent) {
    engine::ResourceBundle::UnloadAllAssetBundles(false);
    engine::EngineTestPeer::Reset();
    engine::SceneManagerTestPeer::Reset();
    aot::GameStartup::ResetForHotupdate();
    aot::HybridCLRPrefabLoader::ResetForHotupdate();
    runtime::RuntimeTestPeer::ForgetLoadedModules(runtime::Runtime::Instance());
    runtime::RuntimeTestPeer::ForgetSuppliedMetadata(runtime::Runtime::Instance());
    std::filesystem::remove_all(persistent);
    engine::Device::Open(apk, persistent);
}

}  // namespace bench_support
