// The Java side of the SDK bridge tests: the process's VM and the stand-ins' journal.
//
// StartVm() starts the one VM of the test program with the stand-ins' jar (AOT_STANDINS_JAR)
// on its class path, under -Xcheck:jni, with the VM's own printing captured. A test derived
// from VmTest fails when the VM printed anything while it ran: that is how -Xcheck:jni
// reports a JNI misuse, such as a Java exception left pending by the code under test.
//
// The stand-ins (the game activity, the platform SDK's manager and data classes) record each
// call in org.aotengine.standins.Journal: the method name, then each argument's declared Java
// type and its value as text (a Java null stays absent, an array reads "[a, b, c]").
//
//   sdktest::Journal::Clear();
//   sdktest::Journal::SetInt("getChannelType", 9);
//   aot::AndroidSDKBridge::QuickGetChannelType();         // 9
//   sdktest::Journal::Calls()[0].method;                   // "getChannelType"
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "java/Bridge.h"

namespace sdktest {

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
        if (const char* jar = std::getenv("AOT_STANDINS_JAR"); jar != nullptr && *jar != '\0') {
            options.classPath.emplace_back(jar);
        }
        options.extraOptions = {"-Xcheck:jni"};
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
        EXPECT_EQ(TakeVmOutput(), "") << "the Java VM printed before this test";
    }
    void TearDown() override {
        EXPECT_EQ(TakeVmOutput(), "") << "the Java VM printed during this test (-Xcheck:jni?)";
    }
};

struct JournalArg {
    std::string type;  // declared Java type: "String", "int", "double", "String[]", "Activity"
    java::Text value;  // absent for a Java null

    bool operator==(const JournalArg&) const = default;
    friend void PrintTo(const JournalArg& arg, std::ostream* os) {
        *os << arg.type << " " << (arg.value ? "\"" + *arg.value + "\"" : "null");
    }
};

struct JournalCall {
    std::string method;
    std::vector<JournalArg> args;
};

class Journal {
  public:
    static constexpr std::string_view kJournal = "org.aotengine.standins.Journal";
    static constexpr std::string_view kGameActivity = "org.aotengine.standins.GameActivity";

    static std::vector<JournalCall> Calls() {
        java::Class journal(kJournal);
        std::vector<JournalCall> calls;
        const std::int32_t count = journal.CallStatic<std::int32_t>("size");
        for (std::int32_t i = 0; i < count; ++i) {
            JournalCall call;
            call.method = journal.CallStatic<java::Text>("method", i).value_or("");
            const std::int32_t args = journal.CallStatic<std::int32_t>("argCount", i);
            for (std::int32_t j = 0; j < args; ++j) {
                call.args.push_back({journal.CallStatic<java::Text>("argType", i, j).value_or(""),
                                     journal.CallStatic<java::Text>("argValue", i, j)});
            }
            calls.push_back(std::move(call));
        }
        return calls;
    }

    static std::vector<std::string> Methods() {
        std::vector<std::string> methods;
        for (const JournalCall& call : Calls())
            methods.push_back(call.method);
        return methods;
    }

    // Forgets the calls, the set answers and the throws.
    static void Clear() { java::Class(kJournal).CallStatic("clear"); }

    static void SetText(std::string_view method, const java::Text& value) {
        java::Class(kJournal).CallStatic("setResult", method, value);
    }
    static void SetInt(std::string_view method, std::int32_t value) {
        java::Class(kJournal).CallStatic("setResult", method, value);
    }
    static void SetBool(std::string_view method, bool value) {
        java::Class(kJournal).CallStatic("setResult", method, value);
    }
    // The method answers null; for "getInstance", no manager.
    static void SetNull(std::string_view method) {
        java::Class(kJournal).CallStatic("setNullResult", method);
    }
    // The method records its call, then throws new exceptionClass(message).
    static void ThrowOn(std::string_view method, std::string_view exceptionClass,
                        std::string_view message) {
        java::Class(kJournal).CallStatic("throwOn", method, exceptionClass, message);
    }

    // A new game activity, made the player's current one.
    static java::Object LaunchActivity(std::string_view packageName) {
        return java::Class(kGameActivity).CallStatic<java::Object>("launch", packageName);
    }
    // The player has no current activity.
    static void ClearActivity() {
        java::Class(java::kPlayerClass).SetStatic(java::kCurrentActivityField, nullptr);
    }
};

// How the stand-ins render an activity they were handed.
inline std::string ActivityText(std::string_view packageName) {
    return "GameActivity(" + std::string(packageName) + ")";
}

}  // namespace sdktest
