// The whole loop: a release published with aot-pack release, served by nginx, fetched by the
// sample game through aot-player, applied in place or by a relaunch, and rolled back when it
// does not boot, or that crashes, and not when a start is killed from outside.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CuttingProxy.h"
#include "DeliveryFixture.h"
#include "net/StartRecords.h"
#include "runtime/PublicKey.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class PlayerUpdateTest : public DeliveryTest {
  public:
    void SetUp() override {
        DeliveryTest::SetUp();
        key_ = AOT_DEV_KEY;  // the player trusts one list of keys for modules and catalogs
    }

    // Publishes fixture files (under the build's net fixtures) at persistent paths.
    void PublishFixtures(const std::string& version, const Files& pathToFixture) {
        Files files;
        for (const auto& [path, fixture] : pathToFixture)
            files[path] = ReadFile(std::string(AOT_NET_FIXTURES) + "/" + fixture);
        Publish(files, version);
    }

    // One `aot-player run`, with whatever relaunches it performs; its output and status.
    int Play(std::string& output, const std::string& extra = "", std::string url = "",
             const std::string& seconds = testing_support::ChildSeconds(10)) {
        return RunCommand(Launch("aot-player") + " run --app " + AOT_SAMPLE_APK + " --persistent " +
                              persistent_ + " --trusted-key " + AOT_DEV_PUBLIC_KEY +
                              " --update-url " + (url.empty() ? nginx_->url() : url) +
                              " --log plain --max-seconds " + seconds + " " + extra,
                          &output);
    }
};

int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Positions of the lines, so a test can say which came first.
std::size_t At(const std::string& output, const std::string& text) {
    auto at = output.find(text);
    EXPECT_NE(at, std::string::npos) << "no line with: " << text << "\n" << output;
    return at;
}

TEST_F(PlayerUpdateTest, BundlesOnlyReleaseIsAppliedInPlaceAndItsContentBoots) {
    PublishFixtures("1.1", {{"AssetbundlesCache/resprefab_ui_login", "login/resprefab_ui_login"},
                            {"AssetbundlesCache/scenes_core", "scenes/scenes_core"}});
    std::string out;
    EXPECT_EQ(Play(out), 0) << out;
    auto restart = At(out, "Release 1.1 changes bundles only: restarting in place");
    // The open scene bundle is closed, so the new copy opens in the next boot.
    EXPECT_LT(restart, At(out, "Closing bundle scenes_core for the restart"));
    EXPECT_LT(restart, At(out, "[GameStartup] ResetForHotupdate"));
    EXPECT_LT(restart, At(out, "[HybridCLRPrefabLoader] ResetForHotupdate"));
    auto boot2 = At(out, "[aot-player] boot 2 begins");
    EXPECT_LT(restart, boot2);
    EXPECT_LT(boot2, At(out, "[GameStartup] Loading scenes_core from persistent (hot update)"));
    EXPECT_LT(boot2, At(out, "Login panel shown: LoginPanel with 3 children"));
    EXPECT_LT(boot2, At(out, "Logo scene done after 31 frames"));
    EXPECT_THAT(out, Not(HasSubstr("already loaded")));
    EXPECT_THAT(out, Not(HasSubstr("relaunching")));
    EXPECT_EQ(Count(out, "aot-player: reached main scene 'SceneLogo'"), 1) << out;
    EXPECT_LT(boot2, At(out, "aot-player: reached main scene"));

    EXPECT_EQ(Play(out), 0) << out;
    At(out, "Up to date: release 1.1");
    At(out, "Login panel shown: LoginPanel with 3 children");
    At(out, "Logo scene done after 31 frames");
}

std::vector<std::string> Lines(const std::string& text, char severity) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.size() > 2 && line[0] == severity && line[1] == ' ')
            lines.push_back(line);
    return lines;
}

// The README's release: the package's own login bundle alone, so "scenes_core" is not
// replaced and stays open from the first boot unless the restart closes it. The restarted boot
// must log no error and no warning the first boot did not, but the metadata a restart supplies
// again.
TEST_F(PlayerUpdateTest, InPlaceRestartWithoutTheSceneBundleBootsLikeAFreshStart) {
    Publish({{"AssetbundlesCache/resprefab_ui_login",
              ReadFile(std::string(AOT_SAMPLE_DEVICE) +
                       "/assets/AssetbundlesCache/resprefab_ui_login")}},
            "1.1");
    std::string out;
    ASSERT_EQ(Play(out), 0) << out;
    const auto boot2 = At(out, "[aot-player] boot 2 begins");
    EXPECT_LT(At(out, "Closing bundle scenes_core for the restart"), boot2);
    const std::string first = out.substr(0, boot2), second = out.substr(boot2);
    EXPECT_THAT(Lines(out, 'E'), ::testing::IsEmpty()) << out;
    const auto before = Lines(first, 'W');
    for (const auto& warning : Lines(second, 'W')) {
        if (warning.find("ALREADY_SUPPLIED") == std::string::npos) {
            EXPECT_THAT(before, ::testing::Contains(warning)) << out;
        }
    }
    EXPECT_THAT(second, HasSubstr("[GameStartup] Loading scenes_core from streaming"));
    EXPECT_THAT(second, Not(HasSubstr("scenes_core from persistent")));
    EXPECT_THAT(second, HasSubstr("Login panel shown: LoginPanel"));
    EXPECT_THAT(out, Not(HasSubstr("already loaded")));
}

TEST_F(PlayerUpdateTest, CodeReleaseRelaunchesTheGameWhichBootsTheNewModule) {
    PublishFixtures("2.0", {{"AssetbundlesCache/hotupdate", "v2/hotupdate"}});
    std::string out;
    // Stopping at the main scene waits for the update check, and judges the relaunched boot.
    const std::string trace = dir_ + "/run.trace.json";
    EXPECT_EQ(Play(out, "--until main-scene --trace " + trace), 0) << out;
    auto ask = At(out, "Release 2.0 changes code: asking for an app restart");
    auto relaunch = At(out, "[aot-player] relaunching the game in a fresh process");
    auto booted = At(out, "SceneController_Logo (build v2) started");
    EXPECT_LT(ask, relaunch);
    EXPECT_LT(relaunch, booted);
    auto settled = At(out, "Up to date: release 2.0");
    EXPECT_LT(booted, settled);
    EXPECT_EQ(Count(out, "aot-player: reached main scene"), 1) << out;
    EXPECT_EQ(Count(out, "aot-player: stopped"), 0) << out;
    EXPECT_LT(settled, At(out, "aot-player: reached main scene 'SceneLogo'"));

    // One trace of both processes: the first checked, downloaded and installed; the second
    // booted and checked again, later on the same time line.
    auto json = nlohmann::json::parse(ReadFile(trace));
    std::map<int, std::vector<std::string>> spans;
    std::map<int, double> firstBoot;
    for (const auto& event : json["traceEvents"]) {
        if (event["ph"] == "M" && event["name"] == "process_name")
            spans[event["pid"].get<int>()].push_back(event["args"]["name"].get<std::string>());
        if (event["ph"] == "X" || event["ph"] == "b") {
            const int pid = event["pid"].get<int>();
            spans[pid].push_back(event["name"].get<std::string>());
            if (event["name"] == "boot scene load" && !firstBoot.count(pid))
                firstBoot[pid] = event["ts"].get<double>();
        }
    }
    using ::testing::Contains;
    ASSERT_EQ(spans.size(), 2u) << json.dump();
    EXPECT_THAT(spans[1], Contains("aot-player, process 1"));
    EXPECT_THAT(spans[2], Contains("aot-player, process 2"));
    for (const char* name : {"update check", "download", "install", "boot scene load"})
        EXPECT_THAT(spans[1], Contains(name));
    EXPECT_THAT(spans[2], Contains("update check"));
    EXPECT_THAT(spans[2], Contains("boot scene load"));
    EXPECT_THAT(spans[2], Not(Contains("install")));
    EXPECT_LT(firstBoot[1], firstBoot[2]);
}

TEST_F(PlayerUpdateTest, ReleaseWithAnUntrustedModuleIsRolledBackAfterTwoFailedStarts) {
    PublishFixtures("3.0", {{"AssetbundlesCache/hotupdate", "untrusted/hotupdate"}});
    std::string out;
    // Installed, relaunched, and the relaunched boot fails: start 1.
    EXPECT_EQ(Play(out), 1) << out;
    At(out, "Release 3.0 changes code");
    auto relaunch = At(out, "[aot-player] relaunching");
    EXPECT_THAT(out.substr(relaunch), HasSubstr("signed by a key that is not trusted"));
    EXPECT_THAT(out.substr(relaunch), Not(HasSubstr("SceneController_Logo (build")));
    At(out, "aot-player: stopped before main scene");
    EXPECT_EQ(Play(out), 1) << out;  // start 2
    EXPECT_THAT(out, Not(HasSubstr("rolled back")));

    EXPECT_EQ(Play(out), 0) << out;  // start 3 restores the package's own module
    auto warning = At(out,
                      "W [HotUpdate] Release 3.0 did not reach its main scene in 2 starts; "
                      "rolled back to the package's own content");
    auto booted = At(out, "SceneController_Logo (build 1) started");
    EXPECT_LT(warning, booted);
    EXPECT_LT(booted, At(out, "Release 3.0 did not boot and was rolled back"));
    At(out, "Up to date: release (package)");
    EXPECT_EQ(PersistentFiles(persistent_), Files{}) << out;
}

}  // namespace

namespace {

// An older catalog served again, then a newer one past its expiry: neither is installed, and
// the installed code release boots each time.
TEST_F(PlayerUpdateTest, OlderAndExpiredCatalogsLeaveTheInstalledReleaseBooting) {
    PublishFixtures("1.1", {{"AssetbundlesCache/resprefab_ui_login", "login/resprefab_ui_login"}});
    const std::string one = ReadFile(dir_ + "/www/catalog.json");
    PublishFixtures("2.0", {{"AssetbundlesCache/hotupdate", "v2/hotupdate"}});
    std::string out;
    ASSERT_EQ(Play(out, "--until main-scene"), 0) << out;
    At(out, "SceneController_Logo (build v2) started");
    At(out, "the package pins no root of trust");
    const Files installed = PersistentFiles(persistent_);

    // nginx's ETag is size and second: make the old catalog read as changed.
    WriteFile(dir_ + "/www/catalog.json", one);
    std::filesystem::last_write_time(
        dir_ + "/www/catalog.json",
        std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
    EXPECT_EQ(Play(out, "--until main-scene"), 0) << out;
    At(out, "release 1.1 (release 1) is refused");
    At(out, "SceneController_Logo (build v2) started");
    EXPECT_THAT(out, Not(HasSubstr("relaunching")));
    EXPECT_EQ(PersistentFiles(persistent_), installed);

    std::string src = dir_ + "/expired";
    WriteFile(src + "/AssetbundlesCache/hotupdate",
              ReadFile(std::string(AOT_NET_FIXTURES) + "/untrusted/hotupdate"));
    ASSERT_EQ(RunCommand(Launch("aot-pack") + " release --from " + src + " --version 3.0 --key " +
                         key_ + " --out " + dir_ +
                         "/www --release 3 --expires 2020-01-01T00:00:00Z --allow-removals"),
              0);
    // Later than the old catalog's time set above, or the server answers 304.
    std::filesystem::last_write_time(
        dir_ + "/www/catalog.json",
        std::filesystem::file_time_type::clock::now() + std::chrono::seconds(10));
    EXPECT_EQ(Play(out, "--until main-scene"), 0) << out;
    At(out, "Update server is stale: release 3.0 (release 3) is not installed");
    At(out, "SceneController_Logo (build v2) started");
    EXPECT_EQ(PersistentFiles(persistent_), installed);
}

}  // namespace

namespace {

// A package that pins a root: modules are checked against the newest root's modules keys, which
// a rotation kept in the state folder changes, and --trusted-key adds none.
TEST_F(PlayerUpdateTest, PinnedRootGivesTheModuleKeysAndItsRotationChangesThem) {
    namespace fs = std::filesystem;
    const std::string app = dir_ + "/app";
    fs::copy(AOT_SAMPLE_DEVICE, app, fs::copy_options::recursive);
    const std::string root = dir_ + "/root", other = dir_ + "/other";
    for (const auto& key : {root, other})
        ASSERT_EQ(RunCommand(Launch("aot-pack") + " keygen " + key + " " + key + ".pub"), 0);
    const std::string pack = Launch("aot-pack") + " root ";
    const std::string roles = " --root-key " + root + ".pub --release-key " + other + ".pub";
    auto boot = [&](std::string& out) {
        return RunCommand(Launch("aot-player") + " run --app " + app + " --persistent " +
                              persistent_ + " --trusted-key " + other + ".pub" +
                              " --log plain --max-seconds 10 --until main-scene",
                          &out);
    };
    std::string out;

    // Root 1 trusts the key the sample's module is signed with; the --trusted-key given is
    // not the module's key and is not needed.
    ASSERT_EQ(RunCommand(pack + "init " + app + "/builtin/root.json" + roles + " --module-key " +
                         AOT_DEV_PUBLIC_KEY + " --key " + root),
              0);
    EXPECT_EQ(boot(out), 0) << out;
    At(out, "--trusted-key adds no key: the package pins a root of trust");

    // Root 1 trusts another module key: the --trusted-key list cannot add the module's.
    ASSERT_EQ(RunCommand(pack + "init " + app + "/builtin/root.json" + roles + " --module-key " +
                         other + ".pub --key " + root),
              0);
    EXPECT_EQ(boot(out), 1) << out;
    At(out, "signed by a key that is not trusted");

    // Root 2, accepted earlier and kept in the state folder, moves to the module's key.
    const std::string kept =
        persistent_ + "/" + std::string(core::PersistentFolders::kHotUpdateState) + "/root";
    fs::create_directories(kept);
    ASSERT_EQ(RunCommand(pack + "rotate " + app + "/builtin/root.json " + kept +
                         "/2.json --drop-module-key " + other + ".pub --add-module-key " +
                         AOT_DEV_PUBLIC_KEY + " --key " + root),
              0);
    EXPECT_EQ(boot(out), 0) << out;
    // One not signed by root 1's root key counts for nothing.
    ASSERT_EQ(RunCommand(pack + "init " + dir_ + "/forged.json --root-key " + other +
                         ".pub --release-key " + other + ".pub --module-key " + AOT_DEV_PUBLIC_KEY +
                         " --key " + other),
              0);
    std::string forged = ReadFile(dir_ + "/forged.json");
    auto at = forged.find(R"("version":1)");
    ASSERT_NE(at, std::string::npos);
    WriteFile(kept + "/2.json", forged.replace(at, 11, R"("version":2)"));
    EXPECT_EQ(boot(out), 1) << out;
    At(out, "signed by a key that is not trusted");
}

// A server that trickles a byte a second: the frames go on while the check waits, and the
// process ends when its time is up rather than when the check gives up.
TEST_F(PlayerUpdateTest, SlowServerHoldsNeitherTheFramesNorTheEnd) {
    PublishFixtures("1.1", {{"AssetbundlesCache/resprefab_ui_login", "login/resprefab_ui_login"}});
    CuttingProxy proxy(nginx_->port());
    proxy.Trickle("/", 1);
    std::string out;
    const auto started = std::chrono::steady_clock::now();
    // The main scene is reached while the check still waits for the catalog's first bytes.
    EXPECT_EQ(Play(out, "", proxy.url(), testing_support::ChildSeconds(4)), 0) << out;
    const auto took = std::chrono::steady_clock::now() - started;
    At(out, "Checking for an update at " + proxy.url());
    At(out, "Update: 0/0 files");  // progress lines come from frames that went on
    EXPECT_THAT(out, Not(HasSubstr("installed")));
    EXPECT_TRUE(PersistentFiles(persistent_).empty());
    // The catalog's deadline alone is minutes at the defaults.
    EXPECT_LT(took, std::chrono::seconds(60));
}

}  // namespace

namespace {

// Holds the first open of one file by another process until Kill(): a kill that lands
// inside a start at a known point, not at a time. fanotify's permission events (root only).
class OpenGate {
  public:
    explicit OpenGate(const std::string& path)
        : fd_(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY)) {
        if (fd_ < 0 || ::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()))
            throw std::runtime_error("cannot watch " + path + ": " + std::strerror(errno));
    }
    ~OpenGate() { ::close(fd_); }  // lets every open still held go on

    // Permission events need CAP_SYS_ADMIN, which a container may not grant even to root.
    static bool Available() {
        int fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }

    // Waits for `pid` to open the file, then kills it while the open is held; whether it did.
    bool Kill(pid_t pid, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        bool killed = false;
        while (!killed && std::chrono::steady_clock::now() < end) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            alignas(fanotify_event_metadata) char buffer[4096];
            const ssize_t size = ::read(fd_, buffer, sizeof buffer);
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = size; FAN_EVENT_OK(event, left);
                 event = FAN_EVENT_NEXT(event, left)) {
                if (event->pid == pid && !killed)
                    killed = ::kill(pid, SIGKILL) == 0;
                fanotify_response answer{event->fd, FAN_ALLOW};
                (void)!::write(fd_, &answer, sizeof answer);
                ::close(event->fd);
            }
        }
        return killed;
    }

  private:
    int fd_;
};

class PlayerStartsTest : public PlayerUpdateTest {
  public:
    // Installs what is published, as the game's check would, without booting it.
    void Install() {
        net::UpdateSettings settings;
        settings.url = nginx_->url();
        settings.folders = update::BootFolders();
        settings.trustedKeys = {runtime::PublicKey::FromFile(AOT_DEV_PUBLIC_KEY)};
        auto result = net::Updater(persistent_, settings).Check();
        ASSERT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
    }

    net::detail::StartRecord Record() const {
        return net::detail::ParseStartRecord(ReadFile(StatePath("starts.json")));
    }

    // A start killed from outside (SIGKILL) as its boot opens `file` under the persistent folder,
    // which a boot does after it recorded its start and before its main scene.
    void KillAt(const std::string& file, const std::string& extra = "") {
        OpenGate gate(persistent_ + "/" + file);
        const std::string command =
            "exec " + Launch("aot-player") + " run --app " + AOT_SAMPLE_APK + " --persistent " +
            persistent_ + " --trusted-key " + AOT_DEV_PUBLIC_KEY + " --log plain --max-seconds " +
            testing_support::ChildSeconds(10) + " " + extra + " >> " + dir_ + "/killed.log 2>&1";
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const bool killed =
            gate.Kill(pid, std::chrono::seconds(20 * testing_support::ChildTimeScale()));
        if (!killed)
            ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(killed) << ReadFile(dir_ + "/killed.log");
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const auto record = Record();
        ASSERT_TRUE(record.begun && !record.confirmed) << ReadFile(StatePath("starts.json"));
    }

    std::string CrashRecord() const { return StatePath("crash"); }
};

TEST_F(PlayerStartsTest, TwoOutsideKillsBeforeTheMainSceneLeaveTheReleaseWhichTheThirdStartBoots) {
    if (!OpenGate::Available())
        GTEST_SKIP() << "cannot hold a file open with fanotify here (needs CAP_SYS_ADMIN)";
    PublishFixtures("1.1", {{"AssetbundlesCache/resprefab_ui_login", "login/resprefab_ui_login"},
                            {"AssetbundlesCache/scenes_core", "scenes/scenes_core"}});
    Install();
    const Files installed = PersistentFiles(persistent_);
    KillAt("AssetbundlesCache/scenes_core");
    KillAt("AssetbundlesCache/scenes_core");
    EXPECT_EQ(Record().failures, 0);
    std::string out;
    EXPECT_EQ(Play(out, "--until main-scene"), 0) << out;
    EXPECT_THAT(out, Not(HasSubstr("rolled back")));
    At(out, "[GameStartup] Loading scenes_core from persistent (hot update)");
    At(out, "Login panel shown: LoginPanel with 3 children");
    At(out, "Up to date: release 1.1");
    EXPECT_EQ(PersistentFiles(persistent_), installed);
    EXPECT_TRUE(Record().confirmed);
}

// Two kills, then the untrusted module's refusal recorded by the boot: one failure, not three.
TEST_F(PlayerStartsTest, RecordedFailureAfterOutsideKillsCountsOnce) {
    if (!OpenGate::Available())
        GTEST_SKIP() << "cannot hold a file open with fanotify here (needs CAP_SYS_ADMIN)";
    PublishFixtures("3.0", {{"AssetbundlesCache/hotupdate", "untrusted/hotupdate"}});
    Install();
    KillAt("AssetbundlesCache/hotupdate");
    KillAt("AssetbundlesCache/hotupdate");
    std::string out;
    EXPECT_EQ(Play(out), 1) << out;  // refused and recorded
    At(out, "signed by a key that is not trusted");
    EXPECT_TRUE(Record().stopped);
    EXPECT_EQ(Play(out), 1) << out;  // counts the refusal as the first failure
    EXPECT_EQ(Record().failures, 1);
    EXPECT_THAT(out, Not(HasSubstr("rolled back")));
    EXPECT_EQ(Play(out), 0) << out;  // the second: back to the package's own module
    At(out,
       "Release 3.0 did not reach its main scene in 2 starts; rolled back to the package's "
       "own content");
    At(out, "SceneController_Logo (build 1) started");
    EXPECT_EQ(PersistentFiles(persistent_), Files{}) << out;
}

TEST_F(PlayerStartsTest, ReleaseThatCrashesAsItLoadsIsRolledBackAfterTwoCrashes) {
    PublishFixtures("4.0", {{"AssetbundlesCache/hotupdate", "crash/hotupdate"}});
    std::string out;
    // Installed and relaunched; the relaunched process dies of the crash.
    EXPECT_NE(Play(out), 0) << out;
    At(out, "[aot-player] relaunching");
    EXPECT_THAT(out, Not(HasSubstr("aot-player: reached")));
    EXPECT_EQ(ReadFile(CrashRecord()), "signal " + std::to_string(SIGSEGV) + "\n") << out;
    EXPECT_NE(Play(out), 0) << out;
    EXPECT_EQ(Record().failures, 1);
    EXPECT_EQ(Play(out), 0) << out;
    At(out,
       "Release 4.0 did not reach its main scene in 2 starts; rolled back to the package's "
       "own content");
    At(out, "SceneController_Logo (build 1) started");
    EXPECT_FALSE(std::filesystem::exists(CrashRecord()));
    EXPECT_EQ(PersistentFiles(persistent_), Files{}) << out;
}

// The JVM takes SIGSEGVs for its own null checks all through these starts: none is a crash.
TEST_F(PlayerStartsTest, SignalsTheJvmTakesForItselfAreNoCrash) {
    if (!OpenGate::Available())
        GTEST_SKIP() << "cannot hold a file open with fanotify here (needs CAP_SYS_ADMIN)";
    PublishFixtures("1.1", {{"AssetbundlesCache/resprefab_ui_login", "login/resprefab_ui_login"},
                            {"AssetbundlesCache/scenes_core", "scenes/scenes_core"}});
    Install();
    const std::string nullChecks = std::string("--classpath ") + AOT_NULL_CHECKS_JAR +
                                   " --activity org.aotengine.nettest.NullChecksActivity";
    KillAt("AssetbundlesCache/scenes_core", nullChecks);
    KillAt("AssetbundlesCache/scenes_core", nullChecks);
    EXPECT_FALSE(std::filesystem::exists(CrashRecord()));
    EXPECT_EQ(Record().failures, 0);
    std::string out;
    EXPECT_EQ(Play(out, "--until main-scene " + nullChecks), 0) << out;
    EXPECT_THAT(out, Not(HasSubstr("rolled back")));
    At(out, "Login panel shown: LoginPanel with 3 children");
    EXPECT_FALSE(std::filesystem::exists(CrashRecord()));
    EXPECT_TRUE(Record().confirmed);
}

}  // namespace
