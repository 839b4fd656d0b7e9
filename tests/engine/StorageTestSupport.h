// Shared set-up of the engine storage tests: fixture paths, a scratch folder, a registered
// test component, and a fresh engine around each test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Error.h"
#include "engine/Behaviour.h"
#include "engine/Device.h"
#include "engine/Engine.h"
#include "engine/LogCapture.h"
#include "engine/ResourceBundle.h"
#include "engine/SceneManager.h"
#include "engine/TypeRegistry.h"
#include "engine/Workers.h"
#include "testing/EngineTestPeer.h"
#include "testing/SceneManagerTestPeer.h"

namespace storage_test {

// AOT_FIXTURES names the fixture root. When it is unset the path is relative, so the tests then
// depend on the working directory.
inline std::string Fixtures() {
    const char* root = std::getenv("AOT_FIXTURES");
    return std::string(root ? root : "fixtures") + "/engine";
}
inline std::string DeviceFolder() {
    return Fixtures() + "/device";
}
inline std::string DeviceApk() {
    return Fixtures() + "/device.apk";
}
inline std::string FolderBundle(const std::string& name) {
    return DeviceFolder() + "/assets/AssetbundlesCache/" + name;
}
// The archive path is made absolute because the location is a URL, which does not depend on the
// working directory. The "!/" separates the archive from the entry inside it.
inline std::string ApkBundle(const std::string& name) {
    return "jar:file://" + std::filesystem::absolute(DeviceApk()).string() +
           "!/assets/AssetbundlesCache/" + name;
}

// Owns one scratch folder for its lifetime. The process id keeps test processes that run side by
// side apart, and the counter keeps folders within one process apart: the third one made by
// process 4711 is "engine-storage-4711-2".
class TempDir {
  public:
    TempDir() {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("engine-storage-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // The overload with an error code does not report a failed removal by throwing, which in a
        // destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, while the other owner may still be using
    // it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(std::string_view name) const { return (path_ / name).string(); }
    std::string str() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

// A scripted component that records what a scene or prefab gave it and when Awake ran.
class Spinner : public engine::Behaviour {
  public:
    double speed = 0;
    std::string label;
    // Starts at -1 so that "Awake never ran" can be told from "Awake ran before speed was set",
    // which leaves 0.
    double speedAtAwake = -1;
    bool awoken = false;
    // Shared by all spinners and so carried from test to test, unless SetUp sets it back to zero.
    static inline int awakeCount = 0;

  protected:
    void Awake() override {
        awoken = true;
        speedAtAwake = speed;
        ++awakeCount;
    }
};

// Registers how to make a spinner and how to set its fields by name. An unknown field, or a known
// one with a value of the wrong kind, throws instead of being ignored.
inline void RegisterSpinner() {
    engine::TypeRegistry::Instance().Register(
        {"StorageTests.Spinner", [] { return std::make_unique<Spinner>(); },
         [](engine::Component& c, std::string_view field, const engine::FieldValue& value) {
             // The cast holds because this setter is registered together with the factory above,
             // which makes nothing but spinners.
             auto& spinner = static_cast<Spinner&>(c);
             // Speed takes both number kinds: a double is stored as it is, and an integer 2
             // becomes 2.0.
             if (field == "speed" && std::holds_alternative<double>(value))
                 spinner.speed = std::get<double>(value);
             else if (field == "speed" && std::holds_alternative<std::int64_t>(value))
                 spinner.speed = double(std::get<std::int64_t>(value));
             else if (field == "label" && std::holds_alternative<std::string>(value))
                 spinner.label = std::get<std::string>(value);
             else
                 throw core::FormatError("no field '" + std::string(field) + "' of that kind");
         }});
}

// All parts must occur in one and the same line, in any order; parts spread over two lines do not
// count. With no lines the result is false.
inline bool AnyContains(const std::vector<std::string>& lines,
                        std::initializer_list<std::string_view> parts) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return std::all_of(parts.begin(), parts.end(),
                           [&](std::string_view p) { return line.find(p) != std::string::npos; });
    });
}

inline std::vector<std::string> LoadedBundleNames() {
    std::vector<std::string> names;
    for (const auto& b : engine::ResourceBundle::GetAllLoadedAssetBundles())
        names.push_back(b->name());
    return names;
}

// Ticks until `done`; false when it is still not true after 30 s. The bound is wall time, not
// frames: on a loaded machine the workers may not run at all for thousands of frames.
template <class Done>
bool TickUntil(Done done) {
    // The steady clock is used because a change of the system time cannot move the deadline.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        engine::Engine::Tick();
        // The sleep leaves the processor to the workers between frames and is skipped once the
        // condition holds.
        if (!done())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // Asks once more, so a condition met in the last round still counts. `done` is called several
    // times a round and must bear repeated calls.
    return done();
}

// Waits, without publishing anything, until the workers have finished `op`.
inline bool WaitUntilFinished(const engine::AsyncOperation& op) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!op.finished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return op.finished();
}

// Base of the storage fixtures. It opens no device; a fixture that needs one opens it after
// calling this SetUp.
class StorageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine::EngineTestPeer::Reset();
        RegisterSpinner();
        Spinner::awakeCount = 0;
    }
    void TearDown() override {
        // The engine is reset first and the type unregistered last, so bundles are unloaded and
        // the scene state is reset while the device is still open and the type still known.
        engine::EngineTestPeer::Reset();
        engine::ResourceBundle::UnloadAllAssetBundles(true);
        engine::SceneManagerTestPeer::Reset();
        engine::Device::Close();
        // Frees the name, as the next test's SetUp registers it again.
        engine::TypeRegistry::Instance().Unregister("StorageTests.Spinner");
    }
};

}  // namespace storage_test
