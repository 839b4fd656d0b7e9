// aot::HybridCLRPrefabLoaderTestPeer: fault injection into the bundle registry's closes.
// Main thread.
//
//   aot::HybridCLRPrefabLoaderTestPeer::SetBundleCloser(
//       [](engine::ResourceBundle& b, bool) { throw core::IoError("cannot close " + b.name()); });
//   ...
//   aot::HybridCLRPrefabLoaderTestPeer::SetBundleCloser({});   // the engine's close again
#pragma once

#include <utility>

#include "AOTBootstrap/bundles/HybridCLRPrefabLoader.h"

namespace aot {

struct HybridCLRPrefabLoaderTestPeer {
    using BundleCloser = HybridCLRPrefabLoader::BundleCloser;
    // Replaces the engine's close (ResourceBundle::Unload) in the registry's unload and reset
    // operations; an empty function restores it.
    static void SetBundleCloser(BundleCloser closer) {
        HybridCLRPrefabLoader::s_closer = std::move(closer);
    }
};

}  // namespace aot
