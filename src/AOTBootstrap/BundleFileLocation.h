// aot::BundleFileLocation: where the file of a bundle lies. The persistent copy (a hot update
// puts it there) wins over the streaming copy (the package's), without any comparison of
// versions; each caller decides which existence test and which kind of open it uses. The
// bundle name is the file name, without extension. Main thread (it reads the application's
// folders).
//
//   if (core::File::Exists(aot::BundleFileLocation::Persistent("scenes_core"))) ...
#pragma once

#include <string>
#include <string_view>

#include "core/File.h"
#include "core/PersistentFolders.h"
#include "engine/Application.h"

namespace aot {

class BundleFileLocation {
  public:
    static constexpr std::string_view FolderName = core::PersistentFolders::kAssetBundles;

    static std::string Persistent(std::string_view bundleName) {
        return core::Path::Combine(engine::Application::persistentDataPath(), FolderName,
                                   bundleName);
    }
    static std::string Streaming(std::string_view bundleName) {
        return core::Path::Combine(engine::Application::streamingAssetsPath(), FolderName,
                                   bundleName);
    }
};

}  // namespace aot
