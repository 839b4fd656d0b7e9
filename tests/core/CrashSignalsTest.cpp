// The crash record: written by the handler in the dying process, which then dies as it would
// have, or goes to the handler that was there before. Each case runs in a child process.
#include "core/CrashSignals.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "core/Error.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CrashSignalsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("crash-signals-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Record() const { return (dir_ / "crash").string(); }

    fs::path dir_;
};

// What the process did before the handler was installed: a sanitizer runtime may hold some
// signals already, and then the handler passes them to it instead of the default action.
bool HeldByDefault(int signal) {
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    return !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_DFL;
}

// A real fault: the undefined-behaviour sanitizer would report the store and exit instead.
[[gnu::no_sanitize("undefined")]] void StoreThroughNull() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

struct CrashCase {
    int signal;
    const char* how;
    std::function<void()> crash;
};

TEST_F(CrashSignalsTest, EachCrashSignalIsRecordedAndThenEndsTheProcessAsBefore) {
    const CrashCase cases[] = {
        {SIGSEGV, "a store through null", StoreThroughNull},
        {SIGABRT, "abort()", [] { std::abort(); }},
        {SIGBUS, "sent", [] { ::raise(SIGBUS); }},
        {SIGILL, "sent", [] { ::raise(SIGILL); }},
        {SIGFPE, "sent", [] { ::raise(SIGFPE); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + ", " + c.how);
        fs::remove(Record());
        auto crash = [&] {
            core::CrashSignals::Install(Record());
            c.crash();
            std::_Exit(0);
        };
        if (HeldByDefault(c.signal))
            EXPECT_EXIT(crash(), ::testing::KilledBySignal(c.signal), "");
        else
            EXPECT_EXIT(
                crash(), [](int status) { return status != 0; }, "");
        EXPECT_EQ(ReadText(Record()), "signal " + std::to_string(c.signal) + "\n");
    }
}

TEST_F(CrashSignalsTest, HandlerThatWasThereBeforeGetsTheSignal) {
    static const std::string previousMark = (dir_ / "previous").string();
    EXPECT_EXIT(
        {
            struct sigaction before {};
            before.sa_handler = [](int) {
                std::ofstream(previousMark) << "called";
                std::_Exit(3);
            };
            ::sigaction(SIGSEGV, &before, nullptr);
            core::CrashSignals::Install(Record());
            StoreThroughNull();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(ReadText(Record()), "signal " + std::to_string(SIGSEGV) + "\n");
    EXPECT_EQ(ReadText(previousMark), "called");
}

TEST_F(CrashSignalsTest, MissingFolderLeavesNoRecordAndSecondInstallIsRefused) {
    const std::string record = (dir_ / "absent" / "crash").string();
    EXPECT_EXIT(
        {
            core::CrashSignals::Install(record);
            try {
                core::CrashSignals::Install(record);
            } catch (const core::Error&) {
                std::abort();
            }
            std::_Exit(0);
        },
        [](int status) { return status != 0; }, "");
    EXPECT_FALSE(fs::exists(dir_ / "absent"));
    // A record that is a link is not followed.
    fs::create_symlink(dir_ / "elsewhere", Record());
    EXPECT_EXIT(
        {
            core::CrashSignals::Install(Record());
            std::abort();
        },
        [](int status) { return status != 0; }, "");
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
}

}  // namespace
