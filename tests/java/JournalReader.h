// Reads and steers the Java stand-ins' journal from C++ tests, through the bridge.
//
// The stand-ins (the game activity, the platform SDK's manager and its data classes) record
// every call: method name, then each argument's declared Java type and value (a Java null
// stays absent; an array reads "[a, b, c]"). Tests set their answers and make any method
// throw. Needs a running VM with the stand-ins' jar (javatest::StartVm).
//
//   javatest::JournalReader::Clear();
//   javatest::JournalReader::SetInt("getChannelType", 9);
//   auto activity = javatest::JournalReader::LaunchActivity();   // the player's current one
//   ... code under test ...
//   auto calls = javatest::JournalReader::Calls();
//   EXPECT_EQ(calls[0].method, "getChannelType");
//   EXPECT_EQ(calls[0].args.size(), 0u);
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "java/Bridge.h"

namespace javatest {

struct JournalArg {
    std::string type;  // declared Java type: "String", "int", "double", "String[]", "Activity"
    java::Text value;  // the value as text; absent for a Java null

    bool operator==(const JournalArg&) const = default;
    friend void PrintTo(const JournalArg& arg, std::ostream* os) {
        *os << arg.type << " " << (arg.value ? "\"" + *arg.value + "\"" : "null");
    }
};

struct JournalCall {
    std::string method;
    std::vector<JournalArg> args;
};

class JournalReader {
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
    // The method answers null (an object result too: "getInstance" gives no manager).
    static void SetNull(std::string_view method) {
        java::Class(kJournal).CallStatic("setNullResult", method);
    }
    // From now on the method records its call, then throws new exceptionClass(message).
    static void ThrowOn(std::string_view method, std::string_view exceptionClass,
                        std::string_view message) {
        java::Class(kJournal).CallStatic("throwOn", method, exceptionClass, message);
    }
    static void StopThrowing(std::string_view method) {
        java::Class(kJournal).CallStatic("throwOn", method, std::nullopt, std::nullopt);
    }

    // A new game activity, made the player's current activity.
    static java::Object LaunchActivity(std::string_view packageName = "com.aotengine.sample") {
        return java::Class(kGameActivity).CallStatic<java::Object>("launch", packageName);
    }
    // The player has no current activity.
    static void ClearActivity() {
        java::Class(java::kPlayerClass).SetStatic(java::kCurrentActivityField, nullptr);
    }
};

}  // namespace javatest
