// The build step of `./dev run` when nothing changed (cmake --build of the debug preset)
// against the same no-op build of an empty project, side by side: what the project's own
// build costs beyond CMake and Ninja starting and finding nothing to do. Needs a debug build
// (./dev run once); the benchmark builds it first, untimed, and refuses to time a build that
// did any work.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Outcome {
    int status = -1;
    std::string output;  // stdout and stderr together
};

// Runs `argv` in `dir`, its output captured.
Outcome Run(const std::vector<std::string>& argv, const fs::path& dir) {
    std::array<int, 2> pipeFds{};
    if (pipe(pipeFds.data()) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[1]);
    Outcome outcome;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        outcome.output.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        outcome.status = WEXITSTATUS(status);
    return outcome;
}

// A no-op build prints this line and nothing else.
bool WasNoOp(const Outcome& outcome) {
    return outcome.status == 0 && outcome.output == "ninja: no work to do.\n";
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_NoOpBuild(benchmark::State& state) {
    const fs::path source = AOT_SOURCE_DIR;
    const std::vector<std::string> projectBuild = {AOT_CMAKE, "--build", "--preset", "debug",
                                                   "-j",      "4",       "--",       "--quiet"};
    const fs::path empty =
        fs::temp_directory_path() / ("aot-bench-empty-" + std::to_string(getpid()));
    fs::remove_all(empty);
    fs::create_directories(empty / "src");
    std::ofstream(empty / "src" / "CMakeLists.txt")
        << "cmake_minimum_required(VERSION 3.25)\nproject(empty LANGUAGES NONE)\n";
    const std::vector<std::string> emptyBuild = {
        AOT_CMAKE, "--build", (empty / "build").string(), "-j", "4", "--", "--quiet"};
    if (Run({AOT_CMAKE, "-S", (empty / "src").string(), "-B", (empty / "build").string(), "-G",
             "Ninja"},
            empty)
                .status != 0 ||
        Run(emptyBuild, empty).status != 0) {
        state.SkipWithError("cannot configure an empty project");
        return;
    }
    if (!fs::exists(source / "build" / "debug" / "build.ninja") ||
        Run(projectBuild, source).status != 0) {
        state.SkipWithError("no debug build to time (run ./dev run once)");
        return;
    }
    double projectMs = 0;
    double emptyMs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        Outcome project = Run(projectBuild, source);
        auto middle = Clock::now();
        Outcome nothing = Run(emptyBuild, empty);
        auto end = Clock::now();
        if (!WasNoOp(project) || !WasNoOp(nothing)) {
            state.SkipWithError(("a build did work: " + project.output + nothing.output).c_str());
            break;
        }
        projectMs += Ms(middle - start);
        emptyMs += Ms(end - middle);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["project_ms"] = projectMs / n;
    state.counters["empty_ms"] = emptyMs / n;
    state.counters["ratio"] = emptyMs > 0 ? projectMs / emptyMs : 0;
    fs::remove_all(empty);
}
BENCHMARK(BM_NoOpBuild)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
