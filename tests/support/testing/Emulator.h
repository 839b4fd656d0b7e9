// testing_support: how a test starts a program of the build on this machine. A cross build's
// tests run under an emulator (CTest starts them through it), and the programs they start must
// go through it too: the kernel may not know the target's CPU (no binfmt handler registered).
// AOT_EMULATOR holds the emulator's words, blank separated, and is unset on a native build.
// Under the emulator a program runs several times slower, so the time limits a test gives its
// children scale by ChildTimeScale().
//
//   std::vector<std::string> argv = testing_support::LaunchWords(bin / "aot-pack");
//   std::string line = testing_support::ShellLaunch(bin / "aot-pack") + " list x.bundle";
//   args.push_back(testing_support::ChildSeconds(20));  // "--max-seconds" for a child
#pragma once

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

// The emulator's words; empty when the programs run natively.
inline std::vector<std::string> EmulatorWords() {
    std::vector<std::string> words;
    const char* text = std::getenv("AOT_EMULATOR");
    std::istringstream in(text ? text : "");
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

inline bool UnderEmulator() {
    return !EmulatorWords().empty();
}

// The words that start `program`: the emulator's (if any), then the program's path. The first
// word is an absolute path or the program itself, fit for execv and posix_spawn.
inline std::vector<std::string> LaunchWords(const std::filesystem::path& program) {
    std::vector<std::string> words = EmulatorWords();
    words.push_back(program.string());
    return words;
}

inline std::string ShellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// LaunchWords for a shell command line, each word quoted.
inline std::string ShellLaunch(const std::filesystem::path& program) {
    std::string line;
    for (const std::string& word : LaunchWords(program))
        line += (line.empty() ? "" : " ") + ShellQuoted(word);
    return line;
}

// 1 natively; under the emulator AOT_EMULATOR_TIME_SCALE (the build's setting): qemu-user
// runs this project's programs, the JVM above all, several times slower than the host, and a
// child's limit is a guard against a hang, never an expectation.
inline int ChildTimeScale() {
    const char* text = std::getenv("AOT_EMULATOR_TIME_SCALE");
    const int scale = UnderEmulator() && text ? std::atoi(text) : 1;
    return scale > 0 ? scale : 1;
}

// A child's time limit in whole seconds, as text for its command line.
inline std::string ChildSeconds(int seconds) {
    return std::to_string(seconds * ChildTimeScale());
}

}  // namespace testing_support
