// No bridge call leaks: a million of them leave the VM's JNI local and global reference counts
// and resident memory as they were. The counts are the guard: whether -Xcheck:jni reports a
// thread's local table growing past its capacity depends on the VM build (some print nothing
// at all), so the last test shows the counts see such a leak on any thread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <future>
#include <string>
#include <thread>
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

TEST_F(LocalReferencesTest, ALeakPastTheLocalTablesCapacityIsCountedOnAnyThread) {
    constexpr int kLeaked = 200;  // well past a thread's first block and default capacity
    const javatest::JniReferences before = javatest::CountJniReferences();

    JNIEnv* env = java::Vm::Env();
    std::vector<jobject> leaked;
    for (int i = 0; i < kLeaked; ++i)
        leaked.push_back(env->NewStringUTF("leak"));
    const javatest::JniReferences onThisThread = javatest::CountJniReferences();
    for (jobject ref : leaked)
        env->DeleteLocalRef(ref);
    EXPECT_EQ(onThisThread.locals, before.locals + kLeaked);
    EXPECT_EQ(javatest::CountJniReferences().locals, before.locals);

    // A thread the bridge attached holds its leak until it ends; detaching frees it.
    std::promise<void> leakedThere;
    std::promise<void> release;
    std::thread other([&] {
        JNIEnv* otherEnv = java::Vm::Env();
        for (int i = 0; i < kLeaked; ++i)
            otherEnv->NewStringUTF("leak");
        leakedThere.set_value();
        release.get_future().wait();
    });
    leakedThere.get_future().wait();
    const javatest::JniReferences onOtherThread = javatest::CountJniReferences();
    release.set_value();
    other.join();
    EXPECT_EQ(onOtherThread.locals, before.locals + kLeaked);
    EXPECT_EQ(javatest::CountJniReferences().locals, before.locals);
}

}  // namespace
