// storage::Package: an application package, a folder or an APK (a zip archive).
//
// Layout, the same in both forms: "assets/" holds the streaming assets; "builtin/" holds the
// built-in content: its scenes (every ".scene" file, in the order of "builtin/scenes.txt"
// when that file lists them, one path a line, else in path order) and the resources of the
// built-in resource loader under "builtin/Resources/". For an APK, the streaming-assets
// location is "jar:file://<absolute path of the apk>!/assets" and the platform "Android"; for a
// folder, its "assets" folder and the platform "Linux". Reads are serialised by the package's
// lock, so any thread may read; the content does not change while it is open.
//
//   auto package = storage::Package::Open("out/game.apk");
//   auto bytes = package->ReadBuiltin("Scenes/SceneLogo.scene");
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ReadLimits.h"
#include "storage/BundleManifest.h"

namespace storage {

class ZipArchive;

class Package {
  public:
    struct Builtin {
        std::string path;  // under "builtin/", "Resources/ui/Panel.prefab"
        AssetType type = AssetType::TextAsset;
    };

    // A folder with an "assets" folder, or a zip file. Throws core::IoError or ZipError.
    static std::unique_ptr<Package> Open(std::string_view path);
    ~Package();

    bool isApk() const { return zip_ != nullptr; }
    // The absolute path of the folder or APK.
    const std::string& path() const { return path_; }
    std::string streamingAssetsPath() const;
    std::string platform() const { return isApk() ? "Android" : "Linux"; }

    // The built-in files, in path order.
    const std::vector<Builtin>& builtins() const { return builtins_; }
    // The built-in scenes' paths, in scene-list order.
    const std::vector<std::string>& scenes() const { return scenes_; }
    // What the open found wrong but read past (a file left out, a scene list that names no
    // scene), in the order found; the engine logs them as warnings.
    const std::vector<std::string>& warnings() const { return warnings_; }
    // Throws core::IoError (no such file) or core::FormatError (damaged, or larger than its
    // type's AssetSizeLimit).
    std::vector<std::uint8_t> ReadBuiltin(std::string_view path) const;
    // The same for a file of a kind with a read limit: past it, warns naming the limit and
    // throws core::ReadLimitError.
    std::vector<std::uint8_t> ReadBuiltin(std::string_view path,
                                          const core::ReadLimit& limit) const;

    // Implementation.
  private:
    explicit Package(std::string path);
    void ListBuiltins();
    void ReadSceneList();

    std::string path_;
    mutable std::mutex mutex_;
    std::unique_ptr<ZipArchive> zip_;
    std::vector<Builtin> builtins_;
    std::vector<std::string> scenes_;
    std::vector<std::string> warnings_;
};

}  // namespace storage
