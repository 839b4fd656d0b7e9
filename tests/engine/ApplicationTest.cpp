/*
 * Checks the static application settings and the startup time. Configure replaces the platform and
 * folder values, and Reset brings back the defaults; since the values are static, they carry over
 * between tests unless reset. The time is read through whichever clock is current, so a test clock
 * controls it.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/Clock.h"
#include "engine/Application.h"

namespace engine {
namespace {

TEST(ApplicationTest, ConfigureSetsTheDeviceFoldersAndResetRestoresTheDefaults) {
    // Clears whatever an earlier test configured, so that the defaults can be checked.
    Application::Reset();
    EXPECT_EQ(Application::platform(), "Android");
    EXPECT_EQ(Application::streamingAssetsPath(), "");
    Application::Configure({.platform = "Android",
                            .streamingAssetsPath = "jar:file:///device/app.apk!/assets",
                            .persistentDataPath = "/device/files"});
    EXPECT_EQ(Application::streamingAssetsPath(), "jar:file:///device/app.apk!/assets");
    EXPECT_EQ(Application::persistentDataPath(), "/device/files");
    Application::Configure({.platform = "LinuxPlayer",
                            .streamingAssetsPath = "/d/assets",
                            .persistentDataPath = "/d/p"});
    EXPECT_EQ(Application::platform(), "LinuxPlayer");
    Application::Reset();
    EXPECT_EQ(Application::persistentDataPath(), "");
}

TEST(ApplicationTest, RealtimeSinceStartupFollowsTheCurrentClock) {
    core::TestClock clock;
    core::ScopedClock use(clock);
    EXPECT_FLOAT_EQ(Application::realtimeSinceStartup(), 0.0f);
    // 2500 ms on the test clock must read as 2.5 seconds, without any real waiting.
    clock.Advance(std::chrono::milliseconds(2500));
    EXPECT_FLOAT_EQ(Application::realtimeSinceStartup(), 2.5f);
}

}  // namespace
}  // namespace engine
