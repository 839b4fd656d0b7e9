// The Java side of the SDK bridge tests: the process's VM and the stand-ins' journal, as the
// Java bridge's own tests have them.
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

#include <string>
#include <string_view>

#include "java/JavaTestVm.h"
#include "java/JournalReader.h"

namespace sdktest {

using javatest::JournalArg;
using javatest::JournalCall;
using javatest::StartVm;
using javatest::TakeVmOutput;
using javatest::VmTest;
using Journal = javatest::JournalReader;

// How the stand-ins render an activity they were handed.
inline std::string ActivityText(std::string_view packageName) {
    return "GameActivity(" + std::string(packageName) + ")";
}

}  // namespace sdktest
