// The Java VM of a test program, and a fixture that fails a test on any VM warning.
//
// StartVm() starts the process's one VM the first time it is called: class path from the
// environment (AOT_STANDINS_JAR, then AOT_JAVA_TEST_JARS, ':'-separated), -Xcheck:jni, and
// the VM's own printing captured instead of going to stdout. A test derived from VmTest
// fails when the VM printed anything while it ran, which is how -Xcheck:jni reports a JNI
// misuse (an exception left unchecked, a wrong type). Any text counts, since the wording
// differs between VM builds, as does what is reported: some builds say nothing of a local
// reference table overflowing, so leaks are for the counts (JniReferenceCount.h) to catch.
//
//   class MyBridgeTest : public javatest::VmTest {};
//   TEST_F(MyBridgeTest, ...) { java::Class c("java.lang.System"); ... }
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "java/Vm.h"

namespace javatest {

// Everything the VM printed so far and not yet taken.
inline std::mutex& VmOutputMutex() {
    static std::mutex mutex;
    return mutex;
}
inline std::string& VmOutputBuffer() {
    static std::string buffer;
    return buffer;
}

inline std::string TakeVmOutput() {
    std::lock_guard lock(VmOutputMutex());
    std::string text;
    text.swap(VmOutputBuffer());
    return text;
}

inline void StartVm() {
    static std::once_flag once;
    std::call_once(once, [] {
        java::VmOptions options;
        for (const char* var : {"AOT_STANDINS_JAR", "AOT_JAVA_TEST_JARS"}) {
            if (const char* value = std::getenv(var); value != nullptr && *value != '\0') {
                options.classPath.emplace_back(value);
            }
        }
        // A fixed, pre-touched heap keeps resident memory flat, so growth means a leak.
        options.extraOptions = {"-Xcheck:jni", "-Xms64m", "-Xmx64m", "-XX:+AlwaysPreTouch"};
        options.output = [](std::string_view text) {
            std::lock_guard lock(VmOutputMutex());
            VmOutputBuffer().append(text);
        };
        java::Vm::Create(options);
    });
}

class VmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        StartVm();
        const std::string before = TakeVmOutput();
        EXPECT_EQ(before, "") << "the Java VM printed before this test";
    }
    void TearDown() override {
        const std::string printed = TakeVmOutput();
        EXPECT_EQ(printed, "") << "the Java VM printed during this test (a -Xcheck:jni warning?)";
    }
};

}  // namespace javatest
