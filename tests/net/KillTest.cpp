// A process killed at random moments while it downloads, while it installs and while it
// repairs damaged installed files: the next start's recovery leaves one whole release, the old
// or the new, and a later check completes the update or the repair.
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DeliveryFixture.h"
#include "HandPatches.h"  // Changed()
#include "net/ReleaseCheck.h"
#include "net/ReleaseStore.h"

namespace {

using Clock = std::chrono::steady_clock;

Files ManyFiles(unsigned seed, std::size_t count) {
    Files files;
    for (std::size_t i = 0; i < count; ++i)
        files["AssetbundlesCache/resprefab_" + std::to_string(i)] =
            RandomBytes(1024 + i * 7, seed + static_cast<unsigned>(i));
    files["HotUpdateDlls/Assembly-CSharp.dll"] = RandomBytes(64 * 1024, seed + 1000);
    return files;
}

class KillTest : public DeliveryTest {
  public:
    struct Child {
        pid_t pid;
        int out;
    };

    Child Start(bool repair = false) {
        int pipes[2];
        EXPECT_EQ(::pipe(pipes), 0);
        // The words are made before the fork: the child only execs.
        std::vector<std::string> words = testing_support::LaunchWords(Bin("update-probe"));
        words.insert(words.end(), {persistent_, nginx_->url(), key_ + ".pub"});
        if (repair)
            words.push_back("repair");
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(pipes[1], STDOUT_FILENO);
            ::close(pipes[0]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipes[1]);
        return {pid, pipes[0]};
    }

    // Reads the child's output up to `line`; false when it ended first.
    static bool WaitFor(const Child& child, std::string_view line) {
        std::string seen;
        char c;
        while (::read(child.out, &c, 1) == 1) {
            if (c != '\n') {
                seen += c;
                continue;
            }
            if (seen == line)
                return true;
            seen.clear();
        }
        return false;
    }

    // Spins until the install journal exists (true) or the child ended (false).
    bool WaitForJournal(const Child& child) const {
        return WaitForFile(child, StatePath("journal.json"));
    }

    // Spins until `path` exists (true) or the child ended (false).
    static bool WaitForFile(const Child& child, const std::string& path) {
        while (!std::filesystem::exists(path)) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) ==
                    0 &&
                info.si_pid == child.pid)
                return false;
        }
        return true;
    }

    // True when the kill ended the child before it finished.
    static bool Kill(const Child& child) {
        ::kill(child.pid, SIGKILL);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        ::close(child.out);
        return WIFSIGNALED(status);
    }

    void Reset(const std::string& templateDir) {
        std::filesystem::remove_all(persistent_);
        std::filesystem::copy(templateDir, persistent_, std::filesystem::copy_options::recursive);
    }

    // After recovery the folder holds exactly one release, and its record says which.
    // Returns whether recovery had a journal to complete.
    bool ExpectOneWholeRelease(const Files& old, const Files& next) {
        net::ReleaseStore store(persistent_, update::BootFolders());
        bool completed = store.Recover();
        Files files = PersistentFiles(persistent_);
        std::string version = store.State().InstalledVersion();
        if (version == "1.0")
            EXPECT_EQ(files, Digests(old));
        else if (version == "2.0")
            EXPECT_EQ(files, Digests(next));
        else
            ADD_FAILURE() << "installed release is '" << version << "'";
        EXPECT_FALSE(std::filesystem::exists(StatePath("journal.json")));
        return completed;
    }

    void KillRepeatedly(bool duringInstall) {
        const Files old = ManyFiles(1000, 60);
        const Files next = ManyFiles(2000, 80);
        Publish(old, "1.0");
        auto first = Check();
        ASSERT_EQ(first.outcome, net::UpdateOutcome::Installed) << first.error;
        std::string templateDir = dir_ + "/template";
        std::filesystem::copy(persistent_, templateDir, std::filesystem::copy_options::recursive);
        Publish(next, "2.0");

        // One undisturbed run tells how long each phase takes here.
        auto started = Clock::now();
        Child child = Start();
        ASSERT_TRUE(WaitFor(child, "installing"));
        auto installAt = Clock::now();
        // The journal may come and go between two looks; then its window counts as short.
        bool sawJournal = WaitForJournal(child);
        auto journalAt = Clock::now();
        while (sawJournal && std::filesystem::exists(StatePath("journal.json"))) {
        }
        auto journalGone = Clock::now();
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        ::close(child.out);
        ASSERT_EQ(WEXITSTATUS(status), 0);
        auto window = duringInstall ? Clock::now() - installAt : installAt - started;
        auto journalWindow = journalGone - journalAt;

        std::mt19937 random(duringInstall ? 7 : 3);
        int cutShort = 0, journals = 0;
        for (int i = 0; i < 50; ++i) {
            SCOPED_TRACE("kill " + std::to_string(i));
            Reset(templateDir);
            // Every other install kill aims at the moves the journal makes.
            bool aimAtJournal = duringInstall && i % 2 == 1;
            // The moves take a few milliseconds: aim at their first quarter, where a slow or
            // loaded machine still finds them.
            auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                aimAtJournal ? journalWindow / 4 : window);
            auto delay = std::chrono::microseconds(
                std::uniform_int_distribution<long>(0, span.count())(random));
            Child victim = Start();
            if (duringInstall && !aimAtJournal && !WaitFor(victim, "installing")) {
                Kill(victim);
                ADD_FAILURE() << "the probe ended before it installed";
                continue;
            }
            // The journal lives a few milliseconds: on a loaded machine the probe may finish
            // before a look sees it, and the round is then an install left undisturbed.
            if (aimAtJournal && !WaitForJournal(victim))
                delay = {};
            std::this_thread::sleep_for(delay);
            cutShort += Kill(victim);
            journals += ExpectOneWholeRelease(old, next);
            auto result = Check();
            ASSERT_NE(result.outcome, net::UpdateOutcome::Failed) << result.error;
            EXPECT_EQ(result.version, "2.0") << result.error;
            EXPECT_EQ(PersistentFiles(persistent_), Digests(next));
        }
        // Most kills must land inside the phase, or the test shows nothing.
        EXPECT_GE(cutShort, 25);
        if (duringInstall) {
            EXPECT_GE(journals, 5);
        }
        std::printf("%d of 50 kills ended the probe %s; %d left a journal to complete\n", cutShort,
                    duringInstall ? "while installing" : "before it installed", journals);
    }

    // 2.0 installed over 1.0, then a quarter of its files damaged; the probe repairs them from
    // the server while it is killed.
    void KillRepairRepeatedly() {
        const Files old = ManyFiles(1000, 60);
        const Files next = ManyFiles(2000, 80);
        Publish(old, "1.0");
        ASSERT_EQ(Check().outcome, net::UpdateOutcome::Installed);
        Publish(next, "2.0");
        ASSERT_EQ(Check().outcome, net::UpdateOutcome::Installed);
        int index = 0;
        for (const auto& [path, bytes] : next) {
            if (index++ % 4 != 0)
                continue;
            std::string damaged = bytes;
            damaged[damaged.size() / 2] ^= 0x01;
            WriteFile(persistent_ + "/" + path, damaged);
        }
        const Files damaged = PersistentFiles(persistent_);
        ASSERT_NE(damaged, Digests(next));
        std::string templateDir = dir_ + "/template";
        std::filesystem::copy(persistent_, templateDir, std::filesystem::copy_options::recursive);

        auto started = Clock::now();
        Child child = Start(/*repair=*/true);
        ASSERT_TRUE(WaitFor(child, "checking"));
        bool sawJournal = WaitForJournal(child);
        auto journalAt = Clock::now();
        while (sawJournal && std::filesystem::exists(StatePath("journal.json"))) {
        }
        auto journalWindow = Clock::now() - journalAt;
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        ::close(child.out);
        ASSERT_EQ(WEXITSTATUS(status), 0);
        ASSERT_EQ(PersistentFiles(persistent_), Digests(next));
        auto window = Clock::now() - started;

        std::mt19937 random(11);
        int cutShort = 0, journals = 0, whole = 0;
        const int rounds = 50;
        for (int i = 0; i < rounds; ++i) {
            SCOPED_TRACE("kill " + std::to_string(i));
            Reset(templateDir);
            bool aimAtJournal = i % 2 == 1;
            auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                aimAtJournal ? journalWindow / 4 : window);
            auto delay = std::chrono::microseconds(
                std::uniform_int_distribution<long>(0, span.count())(random));
            Child victim = Start(/*repair=*/true);
            if (aimAtJournal && !WaitForJournal(victim))
                delay = {};
            std::this_thread::sleep_for(delay);
            cutShort += Kill(victim);

            // Recovery: still 2.0, each file 2.0's or its damaged copy, never 1.0's.
            net::ReleaseStore store(persistent_, update::BootFolders());
            journals += store.Recover();
            EXPECT_EQ(store.State().InstalledVersion(), "2.0");
            EXPECT_FALSE(std::filesystem::exists(StatePath("journal.json")));
            const Files expected = Digests(next);
            const Files files = PersistentFiles(persistent_);
            ASSERT_EQ(files.size(), expected.size());
            for (const auto& [path, digest] : files)
                EXPECT_TRUE(digest == expected.at(path) || digest == damaged.at(path)) << path;

            // The next start's check finishes the repair; the backup still restores 1.0.
            net::ReleaseCheck check(persistent_, update::BootFolders());
            EXPECT_TRUE(check.Due(/*previousStartFailed=*/true));
            auto outcome = check.Run(nginx_->url());
            EXPECT_TRUE(outcome.kind == net::ReleaseCheckOutcome::Kind::Repaired ||
                        outcome.kind == net::ReleaseCheckOutcome::Kind::Intact);
            bool isWhole = PersistentFiles(persistent_) == expected;
            EXPECT_TRUE(isWhole);
            EXPECT_EQ(store.RollBack(), "2.0");
            EXPECT_EQ(PersistentFiles(persistent_), Digests(old));
            whole += isWhole;
        }
        EXPECT_GE(cutShort, 25);
        EXPECT_GE(journals, 5);
        std::printf(
            "%d of %d kills ended the repair; %d left a journal to complete; %d of %d "
            "whole after the next start\n",
            cutShort, rounds, journals, whole, rounds);
    }
};

// 2.0 changes a large bundle of 1.0 in a few places and lists a patch from it; the probe is
// killed while it writes the patched file into staging.
TEST_F(KillTest, KilledWhileApplyingAPatchLeavesOneWholeRelease) {
    const std::string bundle = "AssetbundlesCache/scenes_core";
    Files old = ManyFiles(1000, 4);
    old[bundle] = RandomBytes(48 << 20, 5);
    Files next = old;
    next[bundle] = Changed(old[bundle], 16, 8192, 600);
    Publish(old, "1.0");
    ASSERT_EQ(Check().outcome, net::UpdateOutcome::Installed);
    Publish(next, "2.0");  // with a patch from 1.0's copy
    std::string templateDir = dir_ + "/template";
    std::filesystem::copy(persistent_, templateDir, std::filesystem::copy_options::recursive);
    const std::string output =
        StatePath("staging/" + net::Sha256::OfBytes(next[bundle]) + ".apply");

    // Until the patched file is being written (true) or the child ended (false).
    auto waitForApply = [&](const Child& child) { return WaitForFile(child, output); };
    Child child = Start();
    ASSERT_TRUE(waitForApply(child));
    auto applyAt = Clock::now();
    while (std::filesystem::exists(output)) {
    }
    auto window = Clock::now() - applyAt;
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ::close(child.out);
    ASSERT_EQ(WEXITSTATUS(status), 0);

    std::mt19937 random(13);
    int cutShort = 0, whole = 0, patched = 0;
    const int rounds = 20;
    for (int i = 0; i < rounds; ++i) {
        SCOPED_TRACE("kill " + std::to_string(i));
        Reset(templateDir);
        auto span = std::chrono::duration_cast<std::chrono::microseconds>(window);
        auto delay =
            std::chrono::microseconds(std::uniform_int_distribution<long>(0, span.count())(random));
        Child victim = Start();
        if (!waitForApply(victim)) {
            Kill(victim);
            ADD_FAILURE() << "the probe ended before it applied the patch";
            continue;
        }
        std::this_thread::sleep_for(delay);
        bool killed = Kill(victim);
        cutShort += killed;
        ExpectOneWholeRelease(old, next);
        auto result = Check();
        ASSERT_EQ(result.outcome, net::UpdateOutcome::Installed) << result.error;
        patched += result.filesPatched == 1;
        whole += PersistentFiles(persistent_) == Digests(next);
    }
    EXPECT_GE(cutShort, rounds / 2);
    // A kill before the patched file was renamed leaves the patch to apply again: those are
    // the kills inside the apply.
    EXPECT_GE(patched, rounds / 4);
    EXPECT_EQ(whole, rounds);
    std::printf(
        "%d of %d kills ended the probe while it applied the patch; %d of %d whole after "
        "the next check, %d of them patched again\n",
        cutShort, rounds, whole, rounds, patched);
}

TEST_F(KillTest, KilledWhileDownloadingLeavesOneWholeRelease) {
    KillRepeatedly(false);
}

TEST_F(KillTest, KilledWhileInstallingLeavesOneWholeRelease) {
    KillRepeatedly(true);
}

TEST_F(KillTest, KilledWhileRepairingLeavesOneWholeRelease) {
    KillRepairRepeatedly();
}

}  // namespace
