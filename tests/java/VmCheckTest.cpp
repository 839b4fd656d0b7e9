// The fixture's premise: -Xcheck:jni is on and what it reports reaches the captured output,
// so a test that misuses JNI fails. Which misuses a VM build reports, and in what words,
// varies; a Java call's exceptions left unchecked before the next JNI call is one it has long
// reported, so that is the misuse here, and any text at all counts as the report.
#include <gtest/gtest.h>

#include <string>

#include "java/JavaTestVm.h"
#include "java/Vm.h"

namespace {

class VmCheckTest : public javatest::VmTest {};

TEST_F(VmCheckTest, AnUncheckedJavaCallIsReportedIntoTheCapturedOutput) {
    JNIEnv* env = java::Vm::Env();
    jclass system = env->FindClass("java/lang/System");
    ASSERT_NE(system, nullptr);
    jmethodID nanoTime = env->GetStaticMethodID(system, "nanoTime", "()J");
    ASSERT_NE(nanoTime, nullptr);
    env->CallStaticLongMethod(system, nanoTime);
    EXPECT_EQ(javatest::TakeVmOutput(), "") << "a correct call was reported";

    jstring misuse = env->NewStringUTF("no ExceptionCheck before this call");
    const std::string report = javatest::TakeVmOutput();
    env->ExceptionCheck();
    env->DeleteLocalRef(misuse);
    env->DeleteLocalRef(system);
    EXPECT_NE(report, "") << "-Xcheck:jni said nothing, or its output was not captured";
}

}  // namespace
