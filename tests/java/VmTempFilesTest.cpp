// A process that starts its VM through the bridge puts no file in the temp folders: neither
// in its own (TMPDIR, java.io.tmpdir) nor the VM's performance-data file, which HotSpot on
// Linux writes under /tmp/hsperfdata_<user>/<pid> whatever TMPDIR says, and which stays
// there after the process, as a VM here is never shut down. Its own program: the VM starts in
// a child, which the parent inspects while the VM runs and again after the child ended.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "java/Bridge.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> Listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(entry.path().lexically_relative(folder).string());
    return names;
}

// Starts the VM, makes a call, says so on `ready`, waits for a byte on `done`, and ends
// without exit handlers (the leak checker would count the VM's JIT memory, which it cannot
// see referenced, as leaks). Exit code 0, or 3 when the VM saw another temp folder, 4 when it
// did not start.
[[noreturn]] void Child(const fs::path& privateTemp, int ready, int done) {
    ::setenv("TMPDIR", privateTemp.c_str(), 1);
    java::VmOptions options;
    options.extraOptions = {"-Xcheck:jni", "-Djava.io.tmpdir=" + privateTemp.string()};
    options.output = [](std::string_view) {};
    int code = 4;
    try {
        java::Vm::Create(options);
        const java::Text temp =
            java::Class("java.lang.System").CallStatic<java::Text>("getProperty", "java.io.tmpdir");
        code = temp == privateTemp.string() ? 0 : 3;
    } catch (...) {
    }
    char byte = static_cast<char>(code);
    (void)!::write(ready, &byte, 1);
    (void)!::read(done, &byte, 1);
    ::_exit(code);
}

TEST(VmTempFiles, AProcessThatStartsItsVmPutsNoFileInTheTempFolders) {
    ASSERT_FALSE(java::Vm::Exists());
    char pattern[] = "/tmp/aot-vm-tmp-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path privateTemp = pattern;
    const std::set<std::string> before = Listing(privateTemp);
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);

    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        Child(privateTemp, ready[1], done[0]);

    const fs::path perfData =
        fs::path("/tmp") / ("hsperfdata_" + std::string(user->pw_name)) / std::to_string(child);
    char started = 0;
    ASSERT_EQ(::read(ready[0], &started, 1), 1);
    EXPECT_EQ(started, 0) << "3: the VM saw another temp folder; 4: it did not start";
    // While the VM runs.
    EXPECT_FALSE(fs::exists(perfData)) << perfData << " was written";
    EXPECT_EQ(Listing(privateTemp), before) << "the VM wrote to its temp folder";
    ASSERT_EQ(::write(done[1], &started, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // And after it.
    EXPECT_FALSE(fs::exists(perfData)) << perfData << " was left behind";
    EXPECT_EQ(Listing(privateTemp), before) << "the child left files in its temp folder";

    fs::remove(perfData);
    fs::remove_all(privateTemp);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        ::close(fd);
}

}  // namespace
