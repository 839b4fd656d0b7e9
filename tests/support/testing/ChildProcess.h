// testing_support::RunChild: runs a program as its users would, as a child process, and
// waits for it. Its stdout and stderr go, interleaved as written, to a file, which is read
// back. The status is the exit code, or 128 + the signal that ended it (as a shell says it).
// A cross build's program starts through the emulator (testing/Emulator.h).
//
//   auto run = testing_support::RunChild(bin / "aot-player", {"run", "--app", app}, scratch);
//   EXPECT_EQ(run.status, 0) << run.output;
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/Emulator.h"

extern char** environ;

namespace testing_support {

struct ChildOutcome {
    int status = -1;  // -1: the program could not be started
    std::string output;
};

// `scratch`: a folder for the output file.
inline ChildOutcome RunChild(const std::filesystem::path& program, std::vector<std::string> args,
                             const std::filesystem::path& scratch) {
    const std::filesystem::path out = scratch / "child-output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const std::vector<std::string> launch = LaunchWords(program);
    args.insert(args.begin(), launch.begin(), launch.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ChildOutcome outcome;
    const int spawned = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return outcome;
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    outcome.output = text.str();
    return outcome;
}

}  // namespace testing_support
