// aot-player as its users run it: a child process booting the sample device, its output and
// its exit status.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

struct Outcome {
    int status = -1;
    std::string output;  // stdout and stderr, interleaved as written
};

class PlayerTest : public testing::Test {
  protected:
    void SetUp() override {
        const char* bin = std::getenv("AOT_BIN");
        ASSERT_NE(bin, nullptr) << "AOT_BIN names the folder of the built programs";
        player_ = fs::path(bin) / "aot-player";
        char pattern[] = "/tmp/aot-player-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
    }
    void TearDown() override { fs::remove_all(scratch_); }

    Outcome Run(std::vector<std::string> args) const {
        const fs::path out = scratch_ / "output.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        args.insert(args.begin(), player_.string());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        Outcome outcome;
        if (posix_spawn(&pid, player_.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return outcome;
        }
        posix_spawn_file_actions_destroy(&actions);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        outcome.output = text.str();
        return outcome;
    }
    std::vector<std::string> Boot(const fs::path& app, std::vector<std::string> more = {}) const {
        std::vector<std::string> args = {"run",          "--app",         app.string(),
                                         "--persistent", Persistent(),    "--log",
                                         "plain",        "--max-seconds", "20"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    std::string Persistent() const { return (scratch_ / "files").string(); }

    fs::path player_;
    fs::path scratch_;
};

TEST_F(PlayerTest, BootsTheSampleDeviceInBothFormsToItsMainScene) {
    for (const char* app : {AOT_SAMPLE_DEVICE, AOT_SAMPLE_APK}) {
        SCOPED_TRACE(app);
        fs::remove_all(Persistent());
        Outcome run = Run(Boot(app, {"--trusted-key", AOT_DEV_PUBLIC_KEY}));
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_THAT(run.output,
                    HasSubstr("I [HotUpdateLoader] --- Type verification PASSED ---\n"));
        EXPECT_THAT(run.output, HasSubstr("I [GameStartup] Shader warmup done\n"));
        EXPECT_THAT(run.output,
                    HasSubstr("I [GameStartup] Scene loaded successfully: SceneLogo\n"));
        // The module's main scene drives the on-demand operations and the SDK in a real run.
        EXPECT_THAT(run.output, HasSubstr("I [GameStartup] Battle scene AB loaded on demand!\n"));
        EXPECT_THAT(run.output, HasSubstr("I [GameStartup] Actually starting resprefab bundles "
                                          "preload (home visible, safe to load) at "));
        EXPECT_THAT(run.output, HasSubstr("Channel SDK initialised"));
        EXPECT_THAT(run.output, HasSubstr("Logo scene done after 30 frames; quitting"));
        EXPECT_TRUE(fs::is_directory(Persistent())) << "the persistent folder is created";
    }
}

TEST_F(PlayerTest, DeviceWithoutAnyModuleStopsWithTheChecklistAndStatusOne) {
    const fs::path app = scratch_ / "app";
    fs::copy(AOT_SAMPLE_DEVICE, app, fs::copy_options::recursive);
    ASSERT_TRUE(fs::remove(app / "assets/AssetbundlesCache/hotupdate"));

    Outcome run = Run(Boot(app, {"--trusted-key", AOT_DEV_PUBLIC_KEY, "--max-seconds", "2"}));

    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_THAT(run.output,
                HasSubstr("E [HotUpdateLoader] ========== NO DLL LOADED! Cannot proceed to scene. "
                          "==========\nE [HotUpdateLoader] Please check:\n"));
    EXPECT_THAT(run.output, Not(HasSubstr("[GameStartup]")));
}

TEST_F(PlayerTest, ModuleSignedWithAnUntrustedKeyIsRefused) {
    // No trusted key: the runtime refuses every module, so the boot stops before the main scene.
    Outcome run = Run(Boot(AOT_SAMPLE_APK, {"--max-seconds", "2"}));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_THAT(run.output, HasSubstr("W [HotUpdateLoader] Failed to load from AB: no trusted "
                                      "keys are configured, so no signed module is accepted\n"));
    EXPECT_THAT(run.output, HasSubstr("E [HotUpdateLoader] ========== NO DLL LOADED!"));
    EXPECT_THAT(run.output, Not(HasSubstr("Scene loaded successfully")));
}

TEST_F(PlayerTest, BadCommandLinesExitWithStatusTwoAndTheUsage) {
    const std::string app = AOT_SAMPLE_DEVICE;
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"boot", "--app", app},
        {"run"},
        {"run", "--app", app},
        {"run", "--persistent", "/tmp/x"},
        {"run", "--app", app, "--persistent", "/tmp/x", "--log", "loud"},
        {"run", "--app", app, "--persistent", "/tmp/x", "--max-seconds", "soon"},
        {"run", "--app", app, "--persistent", "/tmp/x", "--max-seconds", "-1"},
        {"run", "--app", app, "--persistent", "/tmp/x", "--trusted-key"},
        {"run", "--app", app, "--persistent", "/tmp/x", "--colour"},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const auto& a : args)
            line += a + " ";
        SCOPED_TRACE(line);
        Outcome run = Run(args);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_THAT(run.output, HasSubstr("aot-player run --app PATH --persistent DIR"));
    }
}

TEST_F(PlayerTest, MissingPackageIsReportedAndStatusOne) {
    Outcome run = Run(Boot(scratch_ / "no-such.apk", {"--trusted-key", AOT_DEV_PUBLIC_KEY}));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_THAT(run.output, HasSubstr("no-such.apk"));
}

}  // namespace
