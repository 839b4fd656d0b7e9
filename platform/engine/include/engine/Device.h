// engine::Device: the device the engine runs on: an application package and a
// persistent-data folder.
//
// Open configures Application (platform name, streaming-assets location, persistent-data
// folder, created when missing) and makes the package's built-in content the one the scene
// manager, the built-in resource loader and the shader warm-up read. One device at a time;
// opening another closes the first. Main thread only.
//
//   engine::Device::Open("out/game.apk", "/tmp/game-files");
//   engine::Application::streamingAssetsPath();   // "jar:file:///.../game.apk!/assets"
#pragma once

#include <memory>
#include <string_view>

namespace storage {
class Package;
}  // namespace storage

namespace engine {

class Device {
  public:
    // Throws core::IoError or ZipError when the package cannot be opened; the previous device
    // then stays.
    static void Open(std::string_view package, std::string_view persistentDataPath);
    // Unloads the built-in resources, forgets the package and resets Application.
    static void Close();
    // The open package; nullptr when none.
    static const storage::Package* package();

    // Implementation.
    // The open package, shared with work that may outlive a Close (a scene read).
    static std::shared_ptr<const storage::Package> sharedPackage();

  private:
    Device() = delete;
};

}  // namespace engine
