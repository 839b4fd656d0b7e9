// aot-player as its users run it: a child process booting the sample device, its output, its
// closing verdict, its trace file and its exit status.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/Emulator.h"

// Starts the player as a child process, waits for it and judges it by its exit status, its log and
// the last line on stderr. Each test gets a fresh scratch folder for the captured streams, the
// persistent folder and any altered copy of the sample device. Boot and TrustedBoot build the
// arguments, Run carries them out with the changes a Spawn asks for, and the Outcome goes to the
// checks. Status 0 means the run succeeded, 1 that the boot or the trace failed, and 2 that the
// command line was refused. Runs within one test share the scratch folder, so tests that need a
// first boot each time clear the persistent folder themselves.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AllOf;
using testing::EndsWith;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testing::StartsWith;

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A line feed at the end adds no empty line: "a\nb\n" gives two lines, and so does "a\nb". The
// trace test relies on this when it counts log entries.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A status of -1 means that the child was not started. From 0 to 127 it is usually the exit
// status, and a death by signal is shown as 128 plus the signal's number.
struct Outcome {
    int status = -1;
    pid_t pid = 0;
    std::string out;
    std::string err;
    std::string Both() const { return out + err; }
    // The last line on stderr.
    std::string Verdict() const {
        auto lines = Lines(err);
        return lines.empty() ? std::string() : lines.back();
    }
};

// How a run differs from the test's own environment.
struct Spawn {
    std::map<std::string, std::string> env;  // "" removes the variable
    // Empty means the test's own working folder.
    fs::path cwd;
    // A soft limit in bytes; without a value the child keeps the limit of the test process.
    std::optional<rlim_t> fileSizeLimit;
};

Spawn WithEnv(std::map<std::string, std::string> env, fs::path cwd = {}) {
    Spawn how;
    how.env = std::move(env);
    how.cwd = std::move(cwd);
    return how;
}

class PlayerTest : public testing::Test {
  protected:
    void SetUp() override {
        const char* bin = std::getenv("AOT_BIN");
        ASSERT_NE(bin, nullptr) << "AOT_BIN names the folder of the built programs";
        player_ = fs::path(bin) / "aot-player";
        // mkdtemp writes the name it chose over the X's, so this has to be an array that can be
        // written to.
        char pattern[] = "/tmp/aot-player-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
    }
    void TearDown() override { fs::remove_all(scratch_); }

    Outcome Run(std::vector<std::string> args, const Spawn& how = {}) const {
        const fs::path out = scratch_ / "stdout.txt";
        const fs::path err = scratch_ / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!how.cwd.empty())
            posix_spawn_file_actions_addchdir_np(&actions, how.cwd.c_str());
        const std::vector<std::string> launch = testing_support::LaunchWords(player_);
        args.insert(args.begin(), launch.begin(), launch.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (!how.env.contains(entry.substr(0, entry.find('='))))
                envText.push_back(entry);
        }
        for (const auto& [key, value] : how.env)
            if (!value.empty())
                envText.push_back(key + "=" + value);
        std::vector<char*> envp;
        for (auto& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        if (how.fileSizeLimit) {  // the child inherits it; the soft limit comes back below
            rlimit lowered = saved;
            lowered.rlim_cur = *how.fileSizeLimit;
            setrlimit(RLIMIT_FSIZE, &lowered);
        }
        Outcome outcome;
        const int spawned =
            posix_spawn(&outcome.pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
        if (how.fileSizeLimit)
            setrlimit(RLIMIT_FSIZE, &saved);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return outcome;
        int wstatus = 0;
        waitpid(outcome.pid, &wstatus, 0);
        outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        outcome.out = ReadAll(out);
        outcome.err = ReadAll(err);
        return outcome;
    }
    std::vector<std::string> Boot(const fs::path& app, std::vector<std::string> more = {}) const {
        std::vector<std::string> args = {
            "run",          "--app",         app.string(),
            "--persistent", Persistent(),    "--log",
            "plain",        "--max-seconds", testing_support::ChildSeconds(20)};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    std::vector<std::string> TrustedBoot(const fs::path& app,
                                         std::vector<std::string> more = {}) const {
        more.insert(more.begin(), {"--trusted-key", AOT_DEV_PUBLIC_KEY});
        return Boot(app, more);
    }
    std::string Persistent() const { return (scratch_ / "files").string(); }
    fs::path CopyOfSample() const {
        const fs::path app = scratch_ / "app";
        fs::copy(AOT_SAMPLE_DEVICE, app, fs::copy_options::recursive);
        return app;
    }

    fs::path player_;
    fs::path scratch_;
};

// Group 1 is the frame. The verdict has to match as a whole, so extra words before or after it
// fail the test.
const std::regex kReached(
    "aot-player: reached main scene 'SceneLogo' at frame ([0-9]+) after [0-9]+\\.[0-9]{2} s");
// Group 1 is the frame and group 2 the reason, which runs to the end of the line.
const std::regex kStopped(
    "aot-player: stopped before main scene 'SceneLogo' at frame ([0-9]+): (.*)");

TEST_F(PlayerTest, BootsTheSampleDeviceInBothFormsToItsMainScene) {
    for (const char* app : {AOT_SAMPLE_DEVICE, AOT_SAMPLE_APK}) {
        SCOPED_TRACE(app);
        // Without this the second form would start with what the first one left in the persistent
        // folder.
        fs::remove_all(Persistent());
        Outcome run = Run(TrustedBoot(app));
        EXPECT_EQ(run.status, 0) << run.Both();
        EXPECT_THAT(run.out, HasSubstr("I [HotUpdateLoader] --- Type verification PASSED ---\n"));
        EXPECT_THAT(run.out, HasSubstr("I [GameStartup] Shader warmup done\n"));
        EXPECT_THAT(run.out, HasSubstr("I [GameStartup] Scene loaded successfully: SceneLogo\n"));
        // The module's main scene drives the on-demand operations and the SDK in a real run.
        EXPECT_THAT(run.out, HasSubstr("I [GameStartup] Battle scene AB loaded on demand!\n"));
        EXPECT_THAT(run.out, HasSubstr("I [GameStartup] Actually starting resprefab bundles "
                                       "preload (home visible, safe to load) at "));
        EXPECT_THAT(run.out, HasSubstr("Channel SDK initialised"));
        EXPECT_THAT(run.out, HasSubstr("Logo scene done after 30 frames; quitting"));
        std::smatch reached;
        const std::string verdict = run.Verdict();
        EXPECT_TRUE(std::regex_match(verdict, reached, kReached)) << run.err;
        EXPECT_TRUE(fs::is_directory(Persistent())) << "the persistent folder is created";
    }
}

TEST_F(PlayerTest, AStoppedBootSaysWhyLastAndEndsWithinTwoFramesOfItsLastLine) {
    struct Case {
        const char* name;
        std::function<fs::path()> device;
        bool trusted;
        const char* reason;  // the verdict's reason begins so
    };
    const Case cases[] = {
        {"no module at all",
         [&] {
             fs::path app = CopyOfSample();
             fs::remove(app / "assets/AssetbundlesCache/hotupdate");
             return app;
         },
         true, "[HotUpdateLoader] File not found anywhere: Assembly-CSharp.dll"},
        // The refusal, not the fallback's "StreamingAssets load FAILED" after it.
        {"module signed with an untrusted key", [] { return fs::path(AOT_SAMPLE_APK); }, false,
         "a hot-update module was refused: no --trusted-key was given"},
        {"main scene missing from the core scenes and the build",
         [&] {
             fs::path app = CopyOfSample();
             std::ofstream(app / "builtin/scenes.txt") << "Scenes/Boot.scene\n";
             fs::remove(app / "assets/AssetbundlesCache/scenes_core");
             return app;
         },
         true, "[GameStartup] scenes_core AB not found! Falling back to Build Settings scene."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Persistent());
        const fs::path app = c.device();
        const std::vector<std::string> jsonLog = {"--log", "json"};
        Outcome run = Run(c.trusted ? TrustedBoot(app, jsonLog) : Boot(app, jsonLog));
        fs::remove_all(scratch_ / "app");
        EXPECT_EQ(run.status, 1) << run.Both();
        std::smatch stopped;
        const std::string verdict = run.Verdict();
        ASSERT_TRUE(std::regex_match(verdict, stopped, kStopped)) << run.err;
        EXPECT_THAT(stopped[2].str(), StartsWith(c.reason));
        // The player ends within two frames of the boot's last work (its last line), not at
        // --max-seconds.
        int lastFrame = 0;
        for (const std::string& line : Lines(run.out))
            if (const json entry = json::parse(line); !entry.contains("verdict"))
                lastFrame = std::max(lastFrame, entry["frame"].get<int>());
        EXPECT_GE(lastFrame, 1);
        EXPECT_LE(std::stoi(stopped[1].str()), lastFrame + 2) << verdict;
    }
}

TEST_F(PlayerTest, APackageThatCannotBeOpenedIsTheVerdictsReason) {
    Outcome run = Run(TrustedBoot(scratch_ / "no-such.apk"));
    EXPECT_EQ(run.status, 1) << run.Both();
    // No scene is named in this verdict, unlike in kStopped, so its two parts are checked
    // separately.
    EXPECT_THAT(run.Verdict(),
                AllOf(StartsWith("aot-player: stopped before main scene at frame 0: "),
                      HasSubstr("no-such.apk")));
}

TEST_F(PlayerTest, ATraceThatCannotBeWrittenFailsTheRunAndTheVerdictStaysLast) {
    // The folder "no-dir" is not created, so the trace file cannot be opened. The boot itself
    // succeeds, and the run has to report both: the verdict says that the scene was reached while
    // the status is 1.
    Outcome run = Run(TrustedBoot(AOT_SAMPLE_APK, {"--until", "main-scene", "--trace",
                                                   (scratch_ / "no-dir/boot.json").string()}));
    EXPECT_EQ(run.status, 1) << run.Both();
    EXPECT_THAT(run.err, HasSubstr("aot-player: the trace was not written: "));
    EXPECT_TRUE(std::regex_match(run.Verdict(), kReached)) << run.err;
}

TEST_F(PlayerTest, UntilMainSceneStopsAfterTheSettleFramesWithJsonLinesThatParse) {
    Outcome run = Run(TrustedBoot(
        AOT_SAMPLE_APK, {"--until", "main-scene", "--settle-frames", "3", "--log", "json"}));
    EXPECT_EQ(run.status, 0) << run.Both();
    std::smatch reached;
    const std::string verdict = run.Verdict();
    ASSERT_TRUE(std::regex_match(verdict, reached, kReached)) << run.err;
    const int frame = std::stoi(reached[1].str());
    int lastFrame = 0;
    std::set<std::string> tags;
    // The verdict comes last, as JSON too.
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    const json closing = json::parse(lines.back());
    lines.pop_back();
    EXPECT_EQ(closing["verdict"], "reached");
    EXPECT_EQ(closing["mainScene"], "SceneLogo");
    EXPECT_EQ(closing["frame"].get<int>(), frame);
    EXPECT_TRUE(closing["seconds"].is_number());
    EXPECT_TRUE(closing["reason"].is_null());
    EXPECT_EQ(closing["text"], verdict);
    for (const std::string& line : lines) {
        const json entry = json::parse(line);  // throws on a line that is not JSON
        lastFrame = std::max(lastFrame, entry["frame"].get<int>());
        EXPECT_THAT(entry["time"].get<std::string>(),
                    MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}"
                                 "[+-][0-9]{2}:[0-9]{2}"));
        EXPECT_THAT(entry["level"].get<std::string>(), MatchesRegex("[IWE]"));
        EXPECT_TRUE(entry["thread"].is_string());
        if (entry["tag"].is_string())
            tags.insert(entry["tag"]);
        else
            EXPECT_TRUE(entry["tag"].is_null());
    }
    EXPECT_TRUE(tags.contains("GameStartup") && tags.contains("HotUpdateLoader"));
    EXPECT_LE(lastFrame, frame + 3);
    EXPECT_THAT(run.out, Not(HasSubstr("quitting"))) << "the game's own end came 30 frames later";
}

TEST_F(PlayerTest, TraceFileHoldsEveryPhaseOnItsThreadAndOneInstantPerLogLine) {
    const fs::path trace = scratch_ / "boot.trace.json";
    Outcome run = Run(TrustedBoot(
        AOT_SAMPLE_APK, {"--trace", trace.string(), "--log", "json", "--min-level", "E"}));
    ASSERT_EQ(run.status, 0) << run.Both();
    EXPECT_EQ(Lines(run.out).size(), 1u) << "--min-level filters the log; the verdict stays";
    EXPECT_THAT(run.out, StartsWith("{\"verdict\":\"reached\""));
    std::ifstream in(trace);
    const json document = json::parse(in);
    std::map<int, std::string> threads;
    std::multimap<std::string, std::pair<std::string, double>> begun;  // name, (thread, ts)
    std::map<std::string, int> ended;
    std::map<std::string, int> instants;
    std::map<int, double> asyncBegin;
    int logs = 0;
    for (const json& e : document["traceEvents"]) {
        const std::string ph = e["ph"];
        if (ph == "M") {
            threads[e["tid"]] = e["args"]["name"];
        } else if (ph == "X") {
            EXPECT_GE(e["dur"].get<double>(), 0.0) << e;
            begun.emplace(e["name"],
                          std::pair{std::to_string(e["tid"].get<int>()), e["ts"].get<double>()});
            ++ended[e["name"]];
        } else if (ph == "b") {
            asyncBegin[e["id"]] = e["ts"];
            begun.emplace(e["name"],
                          std::pair{std::to_string(e["tid"].get<int>()), e["ts"].get<double>()});
        } else if (ph == "e") {
            ASSERT_TRUE(asyncBegin.contains(e["id"])) << "an end without its begin: " << e;
            EXPECT_LE(asyncBegin[e["id"]], e["ts"].get<double>());
            ++ended[e["name"]];
        } else if (ph == "i") {
            ++instants[e["name"]];
            if (e["name"] == "log") {
                ++logs;
                EXPECT_THAT(e["args"]["level"].get<std::string>(), MatchesRegex("[IWE]"));
                EXPECT_TRUE(e["args"].contains("tag") && e["args"].contains("text"));
            }
        }
    }
    auto threadOf = [&](const std::string& name) {
        auto found = begun.find(name);
        return found == begun.end() ? std::string("(none)")
                                    : threads[std::stoi(found->second.first)];
    };
    struct Phase {
        const char* name;
        const char* thread;  // its thread's name begins so; null: main or a worker
    };
    const Phase phases[] = {
        {"JVM start", "main"},
        {"metadata supplement", "main"},
        {"metadata image", "main"},
        {"module load", "main"},
        {"signature check", "main"},
        {"mapping", "main"},
        {"symbols", "main"},
        {"type verification", "main"},
        {"mapping load", "main"},
        {"scene bundle load", "main"},
        {"essential preload", "main"},
        {"bundle open", "worker "},
        {"shader warm-up", "main"},
        {"main scene load", "main"},
        {"scene read", "worker "},
        {"battle bundle load", "main"},
        // A read that the main thread waits for runs there, unless a worker began it first.
        {"web request read", nullptr},
        {"deferred preload: mark resident bundles", "main"},
        {"deferred preload: start", "main"},
        {"remaining preload", "main"},
        {"JVM shutdown", "main"},
    };
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.name);
        EXPECT_EQ(begun.count(phase.name), static_cast<std::size_t>(ended[phase.name]))
            << "every span that began ended";
        EXPECT_GE(begun.count(phase.name), 1u);
        if (phase.thread)
            EXPECT_THAT(threadOf(phase.name), StartsWith(phase.thread));
        else
            EXPECT_THAT(threadOf(phase.name),
                        ::testing::AnyOf(StartsWith("main"), StartsWith("worker ")));
    }
    // One instant per log line: the same run printed with --log json counts them.
    Outcome printed = Run(TrustedBoot(AOT_SAMPLE_APK, {"--log", "json"}));
    ASSERT_EQ(printed.status, 0) << printed.Both();
    EXPECT_EQ(static_cast<std::size_t>(logs), Lines(printed.out).size() - 1) << "and the verdict";
}

TEST_F(PlayerTest, PrettyIsColouredUnlessNoColorOrADumbTerminal) {
    struct Case {
        std::map<std::string, std::string> env;
        bool coloured;
    };
    const Case cases[] = {
        {{{"NO_COLOR", ""}, {"TERM", "xterm"}}, true},
        {{{"NO_COLOR", "1"}, {"TERM", "xterm"}}, false},
        {{{"NO_COLOR", ""}, {"TERM", "dumb"}}, false},
    };
    for (const Case& c : cases) {
        Outcome run = Run(Boot(AOT_SAMPLE_APK, {"--log", "pretty", "--max-seconds",
                                                testing_support::ChildSeconds(5)}),
                          WithEnv(c.env));
        SCOPED_TRACE(run.out);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out.find('\033') != std::string::npos, c.coloured);
        EXPECT_THAT(
            run.out,
            MatchesRegex("(\033\\[[0-9]+m)?\\[ +[0-9]+ [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\] "
                         "[IWE] (.|\n)*"));
    }
}

TEST_F(PlayerTest, MinLevelPrintsOnlyThatLevelAndAbove) {
    Outcome warnings = Run(Boot(
        AOT_SAMPLE_APK, {"--min-level", "W", "--max-seconds", testing_support::ChildSeconds(5)}));
    Outcome errors = Run(Boot(
        AOT_SAMPLE_APK, {"--min-level", "E", "--max-seconds", testing_support::ChildSeconds(5)}));
    EXPECT_THAT(warnings.out, HasSubstr("W [HotUpdateLoader] Failed to load from AB: no trusted "
                                        "keys are configured, so no signed module is accepted\n"));
    EXPECT_THAT(errors.out, HasSubstr("E [HotUpdateLoader] ========== NO DLL LOADED!"));
    for (const std::string& line : Lines(warnings.out))
        EXPECT_THAT(line, Not(StartsWith("I "))) << line;
    for (const std::string& line : Lines(errors.out))
        if (!line.starts_with("  ")) {  // a stack's continuation lines
            EXPECT_THAT(line, StartsWith("E ")) << line;
        }
}

TEST_F(PlayerTest, PackageTextCannotDriveTheTerminalInAnyLogForm) {
    // A crafted file-list name that would retitle the window and clear the screen.
    const fs::path app = CopyOfSample();
    // Opened for appending, so the real names stay in the list and the boot can still succeed.
    std::ofstream(app / "assets/AOTMetadata/filelist.txt", std::ios::app)
        << "evil\x1b]0;owned\x07\x1b[2J.dll\n";
    fs::remove(app / "assets/AssetbundlesCache/aotmetadata");  // the list is read, not the bundle
    for (const char* form : {"plain", "pretty", "json"}) {
        SCOPED_TRACE(form);
        // The player's own colours begin with the same escape character and would fail the search
        // for it below, so they are turned off.
        Outcome run = Run(TrustedBoot(app, {"--log", form, "--until", "main-scene"}),
                          WithEnv({{"NO_COLOR", "1"}}));
        EXPECT_EQ(run.status, 0) << run.Both();
        std::string shown = run.out;
        // JSON doubles each backslash in the raw output. Parsing takes that back, so one expected
        // text serves all three forms.
        if (std::string_view(form) == "json") {
            shown.clear();
            for (const std::string& line : Lines(run.out))
                shown += json::parse(line)["text"].get<std::string>() + "\n";
        }
        EXPECT_THAT(shown,
                    HasSubstr("AOT metadata file not found: evil\\x1b]0;owned\\x07\\x1b[2J.dll\n"));
        EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
        EXPECT_EQ(run.out.find('\x07'), std::string::npos);
    }
}

TEST_F(PlayerTest, ARunLeavesNoFileOutsideThePersistentFolder) {
    // These stand in for the places a program might write to without being asked. They start empty
    // and must be empty afterwards; the persistent folder lies beside them.
    const fs::path cwd = scratch_ / "cwd";
    const fs::path tmp = scratch_ / "tmp";
    const fs::path home = scratch_ / "home";
    for (const auto& dir : {cwd, tmp, home})
        fs::create_directories(dir);
    // USER may be unset, for instance in a container, and a null pointer must not go into the
    // string.
    const std::string user = std::getenv("USER") ? std::getenv("USER") : "root";
    Outcome run = Run(TrustedBoot(AOT_SAMPLE_APK),
                      WithEnv({{"TMPDIR", tmp.string()}, {"HOME", home.string()}}, cwd));
    ASSERT_EQ(run.status, 0) << run.Both();
    for (const auto& dir : {cwd, tmp, home})
        EXPECT_TRUE(fs::is_empty(dir)) << dir;
    // The JVM's performance file is named by the process and lies in the system's temp folder.
    const fs::path perf = fs::path("/tmp") / ("hsperfdata_" + user) / std::to_string(run.pid);
    EXPECT_FALSE(fs::exists(perf)) << perf;
}

TEST_F(PlayerTest, AFileSizeLimitIsReportedNotASignalDeath) {
    // Far below the module's memory file, above what the failed boot prints.
    // Without a JVM, which ignores the signal itself: the player's own setting is what counts.
    Spawn limited = WithEnv({{"JAVA_TOOL_OPTIONS", "-XX:+NoSuchOptionOfTheJvm"}});
    // 64 * 1024 is the 65536 named in the expected message. The limit also covers the two files
    // that catch the child's output, so the log has to fit under it as well.
    limited.fileSizeLimit = 64 * 1024;
    Outcome run = Run(TrustedBoot(AOT_SAMPLE_APK), limited);
    // A death by the signal would give a status above 128, so 1 shows that the player ended by
    // itself.
    EXPECT_EQ(run.status, 1) << run.Both();
    // The runtime names the limit before it writes; no write may kill the player either way.
    EXPECT_THAT(run.out, HasSubstr("file size limit (RLIMIT_FSIZE, ulimit -f) of 65536 bytes"));
    EXPECT_THAT(run.Verdict(), StartsWith("aot-player: stopped before main scene 'SceneLogo'"));
}

TEST_F(PlayerTest, CommandLineFollowsTheToolsConventions) {
    Outcome help = Run({"run", "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--app", "--persistent", "--trusted-key", "--allow-unsigned-modules",
                               "--classpath", "--max-seconds", "--log", "--min-level", "--until",
                               "--settle-frames", "--trace", "--activity", "--package"})
        EXPECT_THAT(help.out, HasSubstr(option));
    Outcome version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_THAT(version.out, StartsWith("aot-player "));

    const std::string app = AOT_SAMPLE_DEVICE;
    const fs::path privateKey = scratch_ / "game.key";
    std::ofstream(privateKey) << "-----BEGIN PRIVATE KEY-----\n";
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"boot", "--app", app},
        {"run"},
        {"run", "--app", app},
        {"run", "--persistent", "/tmp/x"},
        {"run", "--app", app, "--persistent", "/tmp/x", "--log", "loud"},
        {"run", "--app", app, "--persistent", "/tmp/x", "--max-seconds", "soon"},
        {"run", "--app", app, "--persistent", "/tmp/x", "--max-seconds", "-1"},
        {"run", "--app", app, "--persistent", "/tmp/x", "--max-seconds", "inf"},
        {"run", "--app", app, "--persistent", "/tmp/x", "--trusted-key"},
        {"run", "--app", app, "--persistent", "/tmp/x", "--trusted-key", "/no/such.pub"},
        {"run", "--app", app, "--persistent", "/tmp/x", "--colour"},
        {"run", "--app", app, "--persistent", "/tmp/x", "--min-level", "D"},
        {"run", "--app", app, "--persistent", "/tmp/x", "--until", "end"},
        {"run", "--app", app, "--persistent", "/tmp/x", "--settle-frames", "-2"},
        {"rn", "--app", app},
        {"run", "--app", app, "--persistent", "/tmp/x", "--trusted-key", privateKey.string()},
    };
    for (const auto& args : bad) {
        std::string line;
        for (const auto& a : args)
            line += a + " ";
        SCOPED_TRACE(line);
        Outcome run = Run(args);
        EXPECT_EQ(run.status, 2) << run.Both();
        EXPECT_THAT(run.err, MatchesRegex("aot-player( run)?: (.|\n)*--help(.|\n)*"));
        EXPECT_EQ(run.out, "");
    }
    EXPECT_THAT(Run({"rn"}).err, StartsWith("aot-player: unknown command rn\n"
                                            "did you mean 'aot-player run'?\n"));
    EXPECT_THAT(
        Run({"run", "--app", app, "--persistent", "/tmp/x", "--trusted-key", privateKey.string()})
            .err,
        HasSubstr(privateKey.string() + " is a private key"));
    // --opt=value and -- are the library's.
    Outcome equals = Run({"run", "--app=" + app, "--persistent=" + Persistent(), "--log=plain",
                          "--max-seconds=" + testing_support::ChildSeconds(5),
                          "--trusted-key=" AOT_DEV_PUBLIC_KEY, "--until=main-scene"});
    EXPECT_EQ(equals.status, 0) << equals.Both();
}

TEST_F(PlayerTest, TheActivityClassIsTheOneGiven) {
    Outcome base = Run(TrustedBoot(AOT_SAMPLE_APK, {"--activity", "android.app.Activity"}));
    EXPECT_EQ(base.status, 0) << base.Both();
    EXPECT_THAT(base.out, HasSubstr("Channel SDK unavailable: Java class android.app.Activity has "
                                    "no usable requestInit()"));
    // That W record's stack text, from the game's frame on, ends at the outermost frame inside
    // main: the player's run. Neither main nor the C runtime's start before it is shown.
    std::istringstream out(base.out);
    std::vector<std::string> stack;
    bool inRecord = false;
    for (std::string line; std::getline(out, line);) {
        if (line.find("Channel SDK unavailable") != std::string::npos) {
            inRecord = true;
        } else if (inRecord && (line.size() < 2 || line[1] == ' ')) {
            break;  // the next printed line: "I [..." and the like
        } else if (inRecord) {
            stack.push_back(line);
        }
    }
    ASSERT_FALSE(stack.empty()) << base.out;
    EXPECT_THAT(stack.front(), testing::StartsWith("SceneController_Logo::Run()(at "));
    EXPECT_THAT(stack.back(), testing::StartsWith("player::Player::Run()(at ")) << base.out;
    Outcome missing = Run(TrustedBoot(
        AOT_SAMPLE_APK, {"--activity", "com.example.Missing", "--until", "main-scene"}));
    EXPECT_EQ(missing.status, 0) << missing.Both();
    EXPECT_THAT(missing.out,
                HasSubstr("W [aot-player] no activity: com.example.Missing did not start"));
}

}  // namespace
