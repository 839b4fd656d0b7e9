// No bridge call leaks: a million of them leave the VM's JNI local and global reference counts
// and resident memory as they were. Besides the counts, -Xcheck:jni reports a thread's local
// table growing past its capacity, and the fixture fails the test on that report; the last
// test shows the report does come.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "java/Bridge.h"
#include "java/JavaTestVm.h"
#include "java/JniReferenceCount.h"

#if defined(__SANITIZE_ADDRESS__)
// The compiler's sanitizer headers are not always installed; the runtime always has this.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

constexpr const char* kProbe = "org.aotengine.probe.Probe";

// Under AddressSanitizer freed blocks sit in its quarantine and stay resident, so there the
// live heap (every malloc in the process, the VM's own included) stands in for residency.
long MemoryKilobytes() {
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
#endif
}

// One call of each shape: String in and out, int out, a new object out, an object and a
// String[] in, a field, a class opened again, a void call, an object result as "any object".
void MixedCalls(const java::Class& probe, const java::Object& instance, int count) {
    const std::vector<std::string> parts{"a", "b", "c"};
    for (int i = 0; i < count; ++i) {
        switch (i % 9) {
            case 0:
                probe.CallStatic<java::Text>("echo", "text");
                break;
            case 1:
                probe.CallStatic<std::int32_t>("length", "four");
                break;
            case 2:
                instance.Call<java::Object>("child", "c");
                break;
            case 3:
                probe.CallStatic<java::Text>("describe", instance);
                break;
            case 4:
                probe.GetStatic<java::Text>("NAME");
                break;
            case 5:
                probe.CallStatic<java::Text>("joined", parts);
                break;
            case 6:
                java::Class(kProbe).CallStatic<std::int32_t>("length", "x");
                break;
            case 7:
                instance.Call("setLabel", "root");
                break;
            default:
                probe.CallStatic<java::AnyObject>("longValue");
                break;
        }
    }
}

class LocalReferencesTest : public javatest::VmTest {};

TEST_F(LocalReferencesTest, AMillionCallsLeaveLocalsAndResidentMemoryAsTheyWere) {
    java::Class probe(kProbe);
    java::Object instance(kProbe, "root");
    MixedCalls(probe, instance, 200000);  // compiled, caches filled, heap settled
    const javatest::JniReferences refsBefore = javatest::CountJniReferences();
    const long before = MemoryKilobytes();
    MixedCalls(probe, instance, 1000000);
    const long after = MemoryKilobytes();
    const javatest::JniReferences refsAfter = javatest::CountJniReferences();
    EXPECT_EQ(refsAfter.locals, refsBefore.locals);
    EXPECT_EQ(refsAfter.globals, refsBefore.globals);
    // A leaked local, global reference or C++ allocation per call would be tens of megabytes.
    EXPECT_LT(after - before, 8 * 1024) << "memory " << before << " KB -> " << after << " KB";

    // Errors free their locals too.
    for (int i = 0; i < 2000; ++i) {
        EXPECT_THROW(probe.CallStatic<java::Text>("fail", "x"), java::JavaException);
        EXPECT_THROW(probe.CallStatic("noSuchMethod", "x"), java::NoSuchMember);
        EXPECT_THROW(java::Class("org.aotengine.probe.Missing"), java::NoSuchClass);
    }
    const javatest::JniReferences refsAfterErrors = javatest::CountJniReferences();
    EXPECT_EQ(refsAfterErrors.locals, refsBefore.locals);
    EXPECT_EQ(refsAfterErrors.globals, refsBefore.globals);
}

// The counts see what a leak would leave, so their equality above means something.
TEST_F(LocalReferencesTest, TheCountsSeeALeakedLocalAndGlobal) {
    JNIEnv* env = java::Vm::Env();
    const javatest::JniReferences before = javatest::CountJniReferences();
    jstring local = env->NewStringUTF("local");
    jobject global = env->NewGlobalRef(local);
    const javatest::JniReferences during = javatest::CountJniReferences();
    env->DeleteGlobalRef(global);
    env->DeleteLocalRef(local);
    const javatest::JniReferences after = javatest::CountJniReferences();
    EXPECT_EQ(during.locals, before.locals + 1);
    EXPECT_EQ(during.globals, before.globals + 1);
    EXPECT_EQ(after.locals, before.locals);
    EXPECT_EQ(after.globals, before.globals);
}

TEST_F(LocalReferencesTest, ALeakedLocalIsReportedByTheCheck) {
    JNIEnv* env = java::Vm::Env();
    std::vector<jobject> leaked;
    for (int i = 0; i < 200; ++i)
        leaked.push_back(env->NewStringUTF("leak"));
    const std::string report = javatest::TakeVmOutput();
    for (jobject ref : leaked)
        env->DeleteLocalRef(ref);
    EXPECT_NE(report.find("JNI local refs"), std::string::npos) << report;
}

}  // namespace
