// Shared set-up of the registry tests: packages of a test's own made from the fixture
// bundles, a clean engine and registry per test, frame driving and the registry's log lines.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AOTBootstrap/bundles/HybridCLRPrefabLoader.h"
#include "core/Clock.h"
#include "engine/Device.h"
#include "engine/Engine.h"
#include "engine/EngineLog.h"
#include "engine/LogCapture.h"
#include "engine/ResourceBundle.h"
#include "testing/EngineTestPeer.h"
#include "testing/HybridCLRPrefabLoaderTestPeer.h"

namespace aot::test {

namespace fs = std::filesystem;

inline fs::path FixtureRoot() {
    const char* root = std::getenv("AOT_FIXTURES");
    return fs::path(root ? root : "fixtures") / "bundles";
}
inline fs::path FixtureBundle(const std::string& name) {
    return FixtureRoot() / "device/assets/AssetbundlesCache" / name;
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A package folder (assets/, builtin/) and a persistent-data folder in a fresh temporary
// folder, removed at the end of the test.
class TempDevice {
  public:
    TempDevice() {
        static std::atomic<int> counter{0};
        root_ = fs::temp_directory_path() /
                ("registry-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(root_);
        fs::create_directories(assets() / "AssetbundlesCache");
        fs::create_directories(persistent() / "AssetbundlesCache");
        fs::copy(FixtureRoot() / "device/builtin", root_ / "package/builtin",
                 fs::copy_options::recursive);
    }
    ~TempDevice() {
        engine::Device::Close();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    TempDevice(const TempDevice&) = delete;
    TempDevice& operator=(const TempDevice&) = delete;

    fs::path assets() const { return root_ / "package/assets"; }
    fs::path persistent() const { return root_ / "files"; }
    std::string streamingCache() const { return (assets() / "AssetbundlesCache").string(); }

    TempDevice& Mapping(const std::string& text) {
        WriteFile(assets() / "HybridCLRPrefabMapping.txt", text);
        return *this;
    }
    TempDevice& Streaming(const std::vector<std::string>& names) {
        for (const auto& n : names)
            fs::copy_file(FixtureBundle(n), assets() / "AssetbundlesCache" / n);
        return *this;
    }
    TempDevice& Persistent(const std::vector<std::string>& names) {
        for (const auto& n : names)
            fs::copy_file(FixtureBundle(n), persistent() / "AssetbundlesCache" / n);
        return *this;
    }
    // A file where a bundle should be that is no bundle at all.
    TempDevice& DamagedStreaming(const std::string& name) {
        WriteFile(assets() / "AssetbundlesCache" / name, "PK\x03\x04 damaged, not a bundle");
        return *this;
    }
    TempDevice& DamagedPersistent(const std::string& name) {
        WriteFile(persistent() / "AssetbundlesCache" / name, "PK\x03\x04 damaged, not a bundle");
        return *this;
    }
    // Makes it the engine's device: streaming assets = assets/, persistent = files/.
    void Open() const { engine::Device::Open((root_ / "package").string(), persistent().string()); }

  private:
    fs::path root_;
};

// A loaded bundle of the engine by its own name; empty when none.
inline engine::Ref<engine::ResourceBundle> EngineBundle(const std::string& name) {
    for (auto& b : engine::ResourceBundle::GetAllLoadedAssetBundles())
        if (b && b->name() == name)
            return b;
    return {};
}

// Every test starts from a fresh engine and an empty registry, and leaves them so.
class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Clean();
        log_.Clear();
    }
    void TearDown() override { Clean(); }

    static void Clean() {
        HybridCLRPrefabLoaderTestPeer::SetBundleCloser({});
        engine::EngineTestPeer::Reset();
        HybridCLRPrefabLoader::ResetForHotupdate();
        engine::ResourceBundle::UnloadAllAssetBundles(false);
        engine::Device::Close();
    }

    static HybridCLRPrefabLoader& Registry() { return HybridCLRPrefabLoader::Instance(); }

    // The registry's lines, prefix removed, in order.
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        const std::string prefix = "[HybridCLRPrefabLoader] ";
        for (const std::string& t : log_.texts())
            if (t.rfind(prefix, 0) == 0)
                out.push_back(t.substr(prefix.size()));
        return out;
    }
    std::vector<std::string> Warnings() const {
        std::vector<std::string> out;
        const std::string prefix = "[HybridCLRPrefabLoader] ";
        for (const std::string& t : log_.texts(engine::LogChannel::Warning))
            if (t.rfind(prefix, 0) == 0)
                out.push_back(t.substr(prefix.size()));
        return out;
    }

    // Starts `task` and ticks until it ended; the number of frames it took.
    static std::int64_t Run(engine::Task task, std::int64_t maxFrames = 5000) {
        engine::TaskHandle handle = engine::Engine::StartTask(std::move(task));
        std::int64_t frames = 0;
        while (!handle.done() && frames < maxFrames) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            engine::Engine::Tick();
            ++frames;
        }
        EXPECT_TRUE(handle.done()) << "task still running after " << maxFrames << " frames";
        EXPECT_FALSE(handle.failed());
        return frames;
    }

    engine::LogCapture log_;
};

}  // namespace aot::test
