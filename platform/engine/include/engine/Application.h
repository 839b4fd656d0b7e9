// engine::Application: what the running application knows about its device.
//
// The device description (set by the player's device loader and by tests through Configure)
// gives the platform name, the streaming-assets location (a plain folder, or
// "jar:file://<absolute path of the apk>!/assets") and the writable persistent-data folder.
// Configure is for set-up, on the main thread; reads are thread-safe.
//
//   engine::Application::Configure({.platform = "Android",
//                                   .streamingAssetsPath = "jar:file:///d/app.apk!/assets",
//                                   .persistentDataPath = "/d/files"});
#pragma once

#include <string>

namespace engine {

struct ApplicationInfo {
    std::string platform = "Android";
    std::string streamingAssetsPath;
    std::string persistentDataPath;
};

class Application {
  public:
    static void Configure(ApplicationInfo info);
    // Back to the defaults: platform "Android", empty folders.
    static void Reset();

    static std::string platform();
    static std::string streamingAssetsPath();
    static std::string persistentDataPath();
    // Seconds since start-up, from core::Clock::Current().
    static float realtimeSinceStartup();

    // Implementation.
  private:
    Application() = delete;
};

}  // namespace engine
