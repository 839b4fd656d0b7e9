// TestDevice: a throw-away device for boot-layer tests: a package folder ("assets/" and
// "builtin/") and a persistent-data folder under a fresh temporary folder, removed again with
// the object. Files and bundles are written with the platform's own writers; Apk() packs the
// package folder into an APK (bundles stored, so they open in place).
//
//   TestDevice device;
//   device.Streaming("HotUpdateDlls/Assembly-CSharp.dll", image);
//   device.Bundle(TestDevice::Where::Persistent, "hotupdate", {{"Assembly-CSharp.dll.bytes",
//   image}}); device.Open();              // folder mode device.OpenApk();           // APK mode
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

class TestDevice {
  public:
    enum class Where { Streaming, Persistent };
    using Assets = std::vector<std::pair<std::string, std::string>>;  // path, content

    TestDevice();
    ~TestDevice();
    TestDevice(const TestDevice&) = delete;
    TestDevice& operator=(const TestDevice&) = delete;

    const std::string& root() const { return root_; }
    std::string packageDir() const { return root_ + "/app"; }
    std::string persistentDir() const { return root_ + "/files"; }
    std::string apkPath() const { return root_ + "/app.apk"; }

    // A file under the streaming assets or the persistent-data folder (folders made as needed).
    void Streaming(std::string_view relative, std::string_view content);
    void Streaming(std::string_view relative, const Bytes& content);
    void Persistent(std::string_view relative, std::string_view content);
    void Persistent(std::string_view relative, const Bytes& content);
    // A built-in file of the package ("Scenes/Boot.scene", "scenes.txt").
    void Builtin(std::string_view relative, std::string_view content);
    // A bundle file "<folder>/AssetbundlesCache/<name>".
    void Bundle(Where where, std::string_view name, const Assets& assets);

    // Opens the device in folder mode or (after packing) APK mode.
    void Open();
    void OpenApk();

    static Bytes ReadFile(std::string_view path);
    // A fixture of the build: "$AOT_FIXTURES/<relative>".
    static std::string Fixture(std::string_view relative);
    // Configures the code-module runtime to trust the key the test modules are signed with
    // ("$AOT_DEV_PUBLIC_KEY").
    static void TrustTestModules();

    // Implementation.
  private:
    static void Write(const std::string& path, std::string_view content);
    std::string root_;
};

}  // namespace testing_support
