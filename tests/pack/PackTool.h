// Runs the real aot-pack binary (${AOT_BIN}/aot-pack) and a scratch folder for its files.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace packtest {

struct Result {
    int exit = -1;  // -1 when a signal ended it
    int signal = 0;
    std::string out;
    std::string err;
};

// `env` entries ("NAME=value") are added to this process's environment; `cwd`, when given, is
// the folder it runs in.
Result Pack(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
            const std::string& cwd = {});
// Starts aot-pack with stdout and stderr discarded; Wait() collects it.
pid_t Start(const std::vector<std::string>& args);
Result Wait(pid_t pid);

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // Every file below, relative and sorted.
    std::vector<std::string> Files() const;

  private:
    std::filesystem::path path_;
};

void Write(const std::string& path, std::string_view bytes);
std::string Read(const std::string& path);

}  // namespace packtest
