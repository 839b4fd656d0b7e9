// A VM that the application started, found and then handed over with the application's class
// loader, as on a phone. Its own program: the VM here is started by hand, not by the bridge.
#include <gtest/gtest.h>
#include <jni.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "java/Bridge.h"

namespace {

constexpr const char* kProbe = "org.aotengine.probe.Probe";

std::mutex g_printedMutex;
std::string g_printed;

jint JNICALL CapturePrint(FILE*, const char* format, va_list args) {
    char buffer[2048];
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    std::lock_guard lock(g_printedMutex);
    g_printed.append(buffer, length < 0 ? 0 : std::min<std::size_t>(length, sizeof buffer - 1));
    return length;
}

// A class loader over the probe's jar, which is not on the VM's class path: what the
// application's loader is to a phone's system loader. Null when any step fails.
jobject NewJarLoader(JNIEnv* env, const std::string& jar) {
    if (env->PushLocalFrame(16) != JNI_OK)
        return nullptr;
    // Each step is checked before the next JNI call, as -Xcheck:jni requires.
    bool failed = false;
    auto step = [&](auto value) {
        if (failed || env->ExceptionCheck()) {
            failed = true;
            return decltype(value){};
        }
        return value;
    };
    jclass fileClass = step(env->FindClass("java/io/File"));
    jmethodID fileInit =
        step(fileClass ? env->GetMethodID(fileClass, "<init>", "(Ljava/lang/String;)V") : nullptr);
    jstring path = step(fileInit ? env->NewStringUTF(jar.c_str()) : nullptr);
    jobject file = step(path ? env->NewObject(fileClass, fileInit, path) : nullptr);
    jmethodID toUri =
        step(file ? env->GetMethodID(fileClass, "toURI", "()Ljava/net/URI;") : nullptr);
    jobject uri = step(toUri ? env->CallObjectMethod(file, toUri) : nullptr);
    jclass uriClass = step(uri ? env->FindClass("java/net/URI") : nullptr);
    jmethodID toUrl =
        step(uriClass ? env->GetMethodID(uriClass, "toURL", "()Ljava/net/URL;") : nullptr);
    jobject url = step(toUrl ? env->CallObjectMethod(uri, toUrl) : nullptr);
    jclass urlClass = step(url ? env->FindClass("java/net/URL") : nullptr);
    jobjectArray urls = step(urlClass ? env->NewObjectArray(1, urlClass, url) : nullptr);
    jclass loaderClass = step(urls ? env->FindClass("java/net/URLClassLoader") : nullptr);
    jmethodID loaderInit =
        step(loaderClass ? env->GetMethodID(loaderClass, "<init>", "([Ljava/net/URL;)V") : nullptr);
    jobject loader = step(loaderInit ? env->NewObject(loaderClass, loaderInit, urls) : nullptr);
    if (step(loader) == nullptr || failed) {
        env->ExceptionClear();
        loader = nullptr;
    }
    return env->PopLocalFrame(loader);
}

TEST(AdoptedVm, AVmStartedElsewhereIsUsedAndItsApplicationLoaderFindsTheClasses) {
    const char* jar = std::getenv("AOT_JAVA_TEST_JARS");
    ASSERT_NE(jar, nullptr);
    ASSERT_FALSE(java::Vm::Exists());

    // The application starts its VM; the probe's jar is not on its class path.
    // No performance-data file, which would stay in /tmp: this VM is never shut down.
    JavaVMOption options[] = {
        {const_cast<char*>("-Xcheck:jni"), nullptr},
        {const_cast<char*>("-XX:-UsePerfData"), nullptr},
        {const_cast<char*>("vfprintf"), reinterpret_cast<void*>(&CapturePrint)},
    };
    JavaVMInitArgs init{};
    init.version = JNI_VERSION_10;
    init.nOptions = 3;
    init.options = options;
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    ASSERT_EQ(JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &init), JNI_OK);

    // Found without being handed over, and never started a second time.
    EXPECT_TRUE(java::Vm::Exists());
    EXPECT_EQ(java::Vm::Env(), env);
    EXPECT_EQ(java::Class("java.lang.Integer").GetStatic<std::int32_t>("MAX_VALUE"), 2147483647);
    EXPECT_THROW(java::Vm::Create({}), java::VmStartError);
    EXPECT_THROW(java::Class{kProbe}, java::NoSuchClass);

    jobject loader = NewJarLoader(env, jar);
    ASSERT_NE(loader, nullptr);
    java::Vm::Adopt(vm, loader);
    env->DeleteLocalRef(loader);
    EXPECT_NE(java::Vm::ClassLoader(), nullptr);
    // A different VM cannot take its place.
    EXPECT_THROW(java::Vm::Adopt(reinterpret_cast<JavaVM*>(&init), nullptr), java::VmStartError);

    java::Class probe(kProbe);
    EXPECT_EQ(probe.CallStatic<java::Text>("echo", "through the loader"), "through the loader");
    EXPECT_EQ(java::Object(kProbe, "made").Call<java::Text>("getLabel"), "made");
    EXPECT_THROW(java::Class{"org.aotengine.probe.Missing"}, java::NoSuchClass);
    // The loader does not initialise a class; its initialiser fails at the first use instead.
    java::Class broken("org.aotengine.probe.Probe$Broken");
    EXPECT_THROW(broken.CallStatic<std::int32_t>("value"), java::JavaException);
    EXPECT_THROW(broken.GetStatic<std::int32_t>("VALUE"), java::JavaException);
    EXPECT_EQ(probe.CallStatic<java::Text>("echo", "next"), "next");

    // A thread of the native side, whose own class look-up would not see the jar.
    java::Text fromThread;
    std::thread([&] {
        fromThread = java::Class(kProbe).CallStatic<java::Text>("echo", "other thread");
    }).join();
    EXPECT_EQ(fromThread, "other thread");

    std::lock_guard lock(g_printedMutex);
    EXPECT_EQ(g_printed, "") << "the Java VM printed (a -Xcheck:jni warning?)";
}

}  // namespace
