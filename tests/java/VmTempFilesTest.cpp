// A process that starts its VM through the bridge leaves no file behind in the temp folders:
// neither in its own (TMPDIR, java.io.tmpdir) nor the VM's performance-data file, which
// HotSpot on Linux writes under /tmp/hsperfdata_<user>/<pid> whatever TMPDIR says, and which
// stays there when the process ends without destroying its VM (a VM is never destroyed here).
// Its own program: the VM starts in a child, so the parent sees the child's files after it
// ended.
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

TEST(VmTempFiles, AProcessThatStartsItsVmLeavesNoFileInTheTempFolders) {
    ASSERT_FALSE(java::Vm::Exists());
    char pattern[] = "/tmp/aot-vm-tmp-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path privateTemp = pattern;
    const std::set<std::string> before = Listing(privateTemp);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("TMPDIR", privateTemp.c_str(), 1);
        java::VmOptions options;
        options.extraOptions = {"-Xcheck:jni", "-Djava.io.tmpdir=" + privateTemp.string()};
        options.output = [](std::string_view) {};
        try {
            java::Vm::Create(options);
            // The VM works and sees the private folder as its temp folder.
            const java::Text temp = java::Class("java.lang.System")
                                        .CallStatic<java::Text>("getProperty", "java.io.tmpdir");
            std::exit(temp == privateTemp.string() ? 0 : 3);
        } catch (...) {
            std::exit(4);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << "3: the VM saw another temp folder; 4: it did not start";

    EXPECT_EQ(Listing(privateTemp), before) << "the child left files in its temp folder";
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    const fs::path perfData =
        fs::path("/tmp") / ("hsperfdata_" + std::string(user->pw_name)) / std::to_string(child);
    EXPECT_FALSE(fs::exists(perfData)) << perfData << " was left behind";
    fs::remove(perfData);
    fs::remove_all(privateTemp);
}

}  // namespace
