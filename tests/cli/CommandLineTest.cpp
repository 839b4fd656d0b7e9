/*
 * Runs a small tool's command line inside the test process and checks the status, the parsed
 * values and the text on each output stream. The command-line tests build a Tool and pass words to
 * its Run, which captures both streams around the parse and returns an Outcome; accepted values
 * land in the Tool's own fields. The fixture supplies a real file because the tool's input must
 * exist. The closest-word test needs neither.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    // Empty when the words were accepted and the tool should carry on; otherwise the exit code to
    // end with, which help and version requests also set.
    std::optional<int> status;
    std::string out;
    std::string err;
};

// A tool with one sub-command, as the project's tools are built.
struct Tool {
    // The options added below write into this object's fields by reference, so a Tool must stay
    // where it was built.
    std::unique_ptr<CLI::App> app = cli::MakeApp("tool", "A test tool.");
    std::string in;
    std::string name;
    bool quiet = false;

    Tool() {
        auto* pack = app->add_subcommand("pack", "Packs a file");
        pack->add_option("IN", in, "the file to pack")->required()->check(cli::ExistingFile);
        pack->add_option("--name", name, "the name it gets")->required();
        pack->add_flag("--quiet", quiet, "print nothing");
        app->require_subcommand(1);
    }

    Outcome Run(std::vector<std::string> words) {
        // The parser expects the program name first. It goes in before the pointers are taken,
        // since inserting later could move the strings that argv points to.
        words.insert(words.begin(), "tool");
        std::vector<const char*> argv;
        for (const auto& w : words)
            argv.push_back(w.c_str());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Outcome outcome;
        outcome.status = cli::Parse(*app, static_cast<int>(argv.size()), argv.data());
        outcome.out = testing::internal::GetCapturedStdout();
        outcome.err = testing::internal::GetCapturedStderr();
        return outcome;
    }
};

class CommandLine : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time from sharing, and deleting,
        // one file.
        file_ = std::filesystem::temp_directory_path() /
                ("cli-test-" + std::to_string(getpid()) + ".txt");
        std::ofstream(file_) << "x";
    }
    void TearDown() override { std::filesystem::remove(file_); }
    std::filesystem::path file_;
};

TEST_F(CommandLine, HelpGoesToStdoutWithExitZeroForToolAndCommand) {
    auto top = Tool().Run({"--help"});
    EXPECT_EQ(top.status, cli::kSuccess);
    EXPECT_NE(top.out.find("pack"), std::string::npos);
    EXPECT_EQ(top.err, "");
    auto sub = Tool().Run({"pack", "-h"});
    EXPECT_EQ(sub.status, cli::kSuccess);
    EXPECT_NE(sub.out.find("--name"), std::string::npos) << sub.out;
    EXPECT_NE(sub.out.find("print nothing"), std::string::npos) << sub.out;
}

TEST_F(CommandLine, VersionIsTheProjectVersion) {
    auto outcome = Tool().Run({"--version"});
    EXPECT_EQ(outcome.status, cli::kSuccess);
    EXPECT_EQ(outcome.out, "tool " + std::string(cli::Version()) + "\n");
    EXPECT_FALSE(cli::Version().empty());
}

TEST_F(CommandLine, EqualsFormAndEndOfOptionsAreAccepted) {
    Tool tool;
    auto outcome = tool.Run({"pack", "--name=a", "--", file_.string()});
    EXPECT_EQ(outcome.status, std::nullopt) << outcome.err;
    EXPECT_EQ(tool.name, "a");
    EXPECT_EQ(tool.in, file_.string());
}

TEST_F(CommandLine, UsageErrorsShareOneWordingAndExitTwo) {
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    // Each row breaks one rule and keeps the others, so only one message can apply.
    const Case cases[] = {
        {{"pack", "--name", "a", "/no/such/file"}, "tool pack: no such file: /no/such/file\n"},
        {{"pack", file_.string(), "--name"}, "tool pack: --name needs a value\n"},
        {{"pack", file_.string(), "--name", "a", "--bogus"}, "tool pack: unknown option --bogus\n"},
        {{"pack", file_.string()}, "tool pack: --name is required\n"},
    };
    for (const auto& c : cases) {
        // A fresh Tool per row keeps values parsed earlier from satisfying a later one.
        auto outcome = Tool().Run(c.words);
        EXPECT_EQ(outcome.status, cli::kUsageError) << c.message;
        EXPECT_TRUE(outcome.err.starts_with(c.message)) << outcome.err;
        EXPECT_NE(outcome.err.find("tool pack --help"), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");
    }
}

TEST(Closest, AMisspeltCommandGetsTheClosestOneAndAStrangeWordNone) {
    const std::vector<std::string> known = {"apk",  "bundle", "check",   "diff",
                                            "list", "run",    "release", "verify"};
    // An empty result means no suggestion. Beginnings count as well as misspellings: "ch" is three
    // letters short of "check" yet matches, while "x", also three edits from "run", gets none.
    const std::pair<const char*, const char*> cases[] = {
        {"chek", "check"},    {"chekc", "check"}, {"rn", "run"},      {"relase", "release"},
        {"verfiy", "verify"}, {"lsit", "list"},   {"bund", "bundle"}, {"ch", "check"},
        {"frobnicate", ""},   {"x", ""},          {"zzzz", ""},
    };
    for (const auto& [word, expected] : cases)
        EXPECT_EQ(cli::Closest(word, known), expected) << word;
}

}  // namespace
