#include "PackTool.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testing/Emulator.h"

extern char** environ;

namespace packtest {
namespace fs = std::filesystem;

namespace {

std::string Binary() {
    const char* bin = std::getenv("AOT_BIN");
    // Made absolute because the child may change folder before execve, and a relative path would
    // then point elsewhere.
    return fs::absolute(std::string(bin ? bin : "bin") + "/aot-pack").string();
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& out, const std::string& err, const std::string& cwd = {}) {
    std::vector<std::string> words = testing_support::LaunchWords(Binary());
    words.insert(words.end(), args.begin(), args.end());
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(e, 2);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        for (const auto& entry : env)
            ::putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    return pid;
}

std::string Outputs(pid_t pid, const char* which) {
    return (fs::temp_directory_path() / ("aot-pack-test-" + std::to_string(pid) + "-" + which))
        .string();
}

Result Collect(pid_t pid, const std::string& out, const std::string& err) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    Result result;
    if (WIFEXITED(status))
        result.exit = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    // Read only after waitpid, when the child has finished writing.
    result.out = Read(out);
    result.err = Read(err);
    fs::remove(out);
    fs::remove(err);
    return result;
}

}  // namespace

Result Pack(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& cwd) {
    static int calls = 0;
    // The process id separates parallel test programs and the counter separates calls: the third
    // call in process 4120 gets "4120-2".
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(calls++);
    const std::string out = (fs::temp_directory_path() / ("aot-pack-out-" + tag)).string();
    const std::string err = (fs::temp_directory_path() / ("aot-pack-err-" + tag)).string();
    return Collect(Spawn(args, env, out, err, cwd), out, err);
}

pid_t Start(const std::vector<std::string>& args) {
    pid_t self = ::getpid();
    return Spawn(args, {}, Outputs(self, "out"), Outputs(self, "err"));
}

Result Wait(pid_t pid) {
    pid_t self = ::getpid();
    return Collect(pid, Outputs(self, "out"), Outputs(self, "err"));
}

TempDir::TempDir() {
    // mkdtemp writes the final name over the X's, so the pattern must be a writable string.
    std::string pattern = (fs::temp_directory_path() / "aot-pack-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code error;
    fs::remove_all(path_, error);
}

std::vector<std::string> TempDir::Files() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(path_))
        if (!entry.is_directory())
            files.push_back(entry.path().lexically_relative(path_).generic_string());
    // The iterator gives no fixed order, and the tests compare whole lists.
    std::sort(files.begin(), files.end());
    return files;
}

void Write(const std::string& path, std::string_view bytes) {
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so a child started next sees all
    // the bytes.
    std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace packtest
