// aot-pack's command line: help, version, and the one wording of its usage errors.
#include <gtest/gtest.h>

#include <sstream>

#include "PackTool.h"

namespace {

using packtest::Pack;

const std::vector<std::string> kCommands = {"apk",    "bundle",  "check", "describe", "diff",
                                            "key-id", "keygen",  "list",  "metadata", "release",
                                            "sign",   "texture", "verify"};

// The lines of the help's "Options:" section.
std::vector<std::string> OptionLines(const std::string& help) {
    std::vector<std::string> lines;
    std::istringstream in(help);
    bool inOptions = false;
    for (std::string line; std::getline(in, line);) {
        // The empty test must come first, since back() on an empty string is undefined. A blank
        // line or any line ending in a colon sets the flag afresh, so the section ends at the next
        // blank or heading: "Options:", "  -h  help", "", "more" gives just the second line.
        if (line.empty() || line.back() == ':')
            inOptions = line == "Options:";
        else if (inOptions)
            lines.push_back(line);
    }
    return lines;
}

TEST(Tool, HelpOfTheToolAndOfEveryCommandGoesToStdoutOneLinePerOption) {
    auto top = Pack({"--help"});
    EXPECT_EQ(top.exit, 0);
    EXPECT_EQ(top.err, "");
    // The line feed and indent before the name and the blank after it keep a longer word from
    // matching: "sign" is not found in "signed" or in running text.
    for (const auto& command : kCommands)
        EXPECT_NE(top.out.find("\n  " + command + " "), std::string::npos) << command;

    for (const auto& command : kCommands) {
        for (const char* flag : {"--help", "-h"}) {
            auto help = Pack({command, flag});
            EXPECT_EQ(help.exit, 0) << command;
            EXPECT_EQ(help.err, "") << command;
            EXPECT_NE(help.out.find("Usage: aot-pack " + command), std::string::npos);
            const auto options = OptionLines(help.out);
            EXPECT_FALSE(options.empty()) << command;
            for (const auto& line : options) {
                // "  --name TEXT   what it does": a name, then its description on the line.
                EXPECT_TRUE(line.starts_with("  -")) << command << ": " << line;
                // The search starts at 2, past the indent. In "  --any   sign" the first pair of
                // blanks is at 7 and the description at 10. With no such pair find gives npos, the
                // outer search then gives npos too, and the check fails.
                EXPECT_NE(line.find_first_not_of(' ', line.find("  ", 2)), std::string::npos)
                    << command << ": " << line;
            }
        }
    }
    EXPECT_NE(
        Pack({"sign", "--help"})
            .out.find("--any                           sign any file, not only a shared library"),
        std::string::npos);
}

TEST(Tool, VersionIsTheProjectVersion) {
    auto version = Pack({"--version"});
    EXPECT_EQ(version.exit, 0);
    EXPECT_EQ(version.out, std::string("aot-pack ") + AOT_VERSION + "\n");
}

TEST(Tool, UsageErrorsExitTwoWithOneWordingAndDoNoWork) {
    packtest::TempDir dir;
    packtest::Write(dir / "src/a.txt", "a");
    ASSERT_EQ(Pack({"keygen", dir / "keys/k.key", dir / "keys/k.pub"}).exit, 0);
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{}, "aot-pack: A subcommand is required"},
        {{"pack"}, "aot-pack: unknown command pack\n"},
        {{"chek"}, "aot-pack: unknown command chek\ndid you mean 'aot-pack check'?"},
        {{"relase"}, "aot-pack: unknown command relase\ndid you mean 'aot-pack release'?"},
        {{"frobnicate"}, "aot-pack: unknown command frobnicate\nrun 'aot-pack --help'"},
        {{"bundle", dir / "out", "--name", "x", "--from"}, "aot-pack bundle: --from needs a value"},
        {{"bundle", dir / "out", "--name", "x", "--from", dir / "src", "--level", "9"},
         "aot-pack bundle: unknown option --level"},
        {{"bundle", dir / "out", "--from", dir / "src"}, "aot-pack bundle: --name is required"},
        {{"texture", dir / "absent.png", dir / "out"},
         "aot-pack texture: no such file: " + dir / "absent.png"},
        {{"sign", "--key", dir / "absent.key", dir / "src/a.txt", dir / "out"},
         "aot-pack sign: no such file: " + dir / "absent.key"},
        {{"verify", dir / "src/a.txt"}, "aot-pack verify: --trusted-key is required"},
        {{"check", dir / "absent"}, "aot-pack check: no such file: " + dir / "absent"},
        {{"apk", dir / "out.apk", "--assets", dir / "absent"},
         "aot-pack apk: no such file: " + dir / "absent"},
        {{"list", dir / "src/a.txt", dir / "src/a.txt"}, "aot-pack list: unexpected argument"},
        // A missing file is a usage error in every command that reads one.
        {{"list", dir / "absent"}, "aot-pack list: no such file: " + dir / "absent"},
        {{"list", "jar:file://" + dir / "absent.apk!/assets/x"},
         "aot-pack list: no such file: " + dir / "absent.apk"},
        {{"diff", dir / "absent", dir / "src"}, "aot-pack diff: no such file: " + dir / "absent"},
        {{"bundle", dir / "out", "--name", "x", "--from", dir / "absent"},
         "aot-pack bundle: no such file: " + dir / "absent"},
        {{"key-id", dir / "absent"}, "aot-pack key-id: no such file: " + dir / "absent"},
        {{"metadata", dir / "absent.so", dir / "out"},
         "aot-pack metadata: no such file: " + dir / "absent.so"},
        {{"describe", dir / "absent.so", dir / "out"},
         "aot-pack describe: no such file: " + dir / "absent.so"},
        {{"release", "--from", dir / "absent", "--version", "1", "--key", dir / "src/a.txt",
          "--out", dir / "www"},
         "aot-pack release: no such file: " + dir / "absent"},
        {{"check", dir / "src", "--log", "yaml"}, "aot-pack check: --log"},
        // The private half where the public one belongs: said so, before any work.
        {{"check", dir / "src", "--trusted-key", dir / "keys/k.key"},
         "aot-pack check: --trusted-key: " + dir / "keys/k.key" + " is a private key"},
        {{"verify", "--trusted-key", dir / "keys/k.key", dir / "src/a.txt"},
         "aot-pack verify: --trusted-key: " + dir / "keys/k.key" + " is a private key"},
        {{"keygen", dir / "same", dir / "./same"},
         "aot-pack keygen: the private and the public key need two different files"},
    };
    for (const auto& c : cases) {
        auto run = Pack(c.args);
        EXPECT_EQ(run.exit, 2) << c.says << "\n" << run.err;
        EXPECT_TRUE(run.err.starts_with(c.says)) << c.says << "\n" << run.err;
        EXPECT_NE(run.err.find("run 'aot-pack"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << c.says;
    }
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"keys/k.key", "keys/k.pub", "src/a.txt"}));
}

TEST(Tool, OptionEqualsValueAndEndOfOptionsWork) {
    packtest::TempDir dir;
    packtest::Write(dir / "src/a.txt", "a");
    // The slash binds tighter than the plus, so the path is joined first and the option's name is
    // then put in front of it.
    auto made = Pack({"bundle", "--name=resprefab_a", "--from=" + dir / "src", dir / "out/b"});
    ASSERT_EQ(made.exit, 0) << made.err;
    // After "--", a word that looks like an option is a file name.
    std::filesystem::rename(dir / "out/b", dir / "-b");
    // The bare name "-b" is found only from the temporary folder, which is why that folder is
    // passed along.
    auto listed = Pack({"list", "--", "-b"}, {}, dir.path().string());
    EXPECT_EQ(listed.exit, 0) << listed.err;
    EXPECT_EQ(listed.out, "bundle resprefab_a\na.txt\tTextAsset\t1\n");
}

}  // namespace
