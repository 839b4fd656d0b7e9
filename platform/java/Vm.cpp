#include "java/Vm.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "java/ClassInfo.h"
#include "java/Errors.h"
#include "java/KnownClasses.h"

namespace java {
namespace {

std::atomic<JavaVM*> g_vm{nullptr};
std::atomic<jobject> g_classLoader{nullptr};
// Held by Create and Adopt from their check to their store. CurrentVm and Env do not take it,
// which is why Adopt can call both while holding it; the mutex is not recursive.
std::mutex g_startMutex;

// The VM's print hook is a plain C function, so the receiver lives here. Set once, before the
// VM starts, and never changed while it runs.
std::function<void(std::string_view)>& Output() {
    static std::function<void(std::string_view)> output;
    return output;
}

extern "C" jint JNICALL PrintHook(FILE* stream, const char* format, va_list args) {
    char small[512];
    va_list copy;
    // vsnprintf uses up the va_list it is given, so the measuring pass runs on a copy and args
    // stays fresh for a second pass into the larger buffer.
    va_copy(copy, args);
    const int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0)
        return length;
    // length leaves out the closing zero: 511 characters still fit in small, while 512 go to a
    // heap buffer of 513.
    if (static_cast<std::size_t>(length) < sizeof small) {
        Output()(std::string_view(small, static_cast<std::size_t>(length)));
    } else {
        std::vector<char> large(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, args);
        Output()(std::string_view(large.data(), static_cast<std::size_t>(length)));
    }
    (void)stream;
    return length;
}

// Detaches a thread that the bridge attached, when that thread ends.
struct Attachment {
    JNIEnv* env = nullptr;
    // Set by AttachCurrent when it had to attach the thread itself. A thread that Java already
    // knew, or the one that ran Create, keeps false and is not detached here.
    bool attachedHere = false;
    ~Attachment() {
        if (attachedHere) {
            if (JavaVM* vm = g_vm.load())
                vm->DetachCurrentThread();
        }
    }
};
thread_local Attachment t_attachment;

// The VM in use; a VM that someone else started in this process is taken over on first sight.
JavaVM* CurrentVm() noexcept {
    if (JavaVM* vm = g_vm.load(std::memory_order_acquire))
        return vm;
    JavaVM* found = nullptr;
    jsize count = 0;
    if (JNI_GetCreatedJavaVMs(&found, 1, &count) != JNI_OK || count < 1)
        return nullptr;
    JavaVM* expected = nullptr;
    // Two threads may find the VM at the same time. The exchange stores only over null, and the
    // reload returns whichever pointer got in first.
    g_vm.compare_exchange_strong(expected, found);
    return g_vm.load();
}

JNIEnv* AttachCurrent(JavaVM* vm) {
    JNIEnv* env = nullptr;
    const jint got = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
    if (got == JNI_OK)
        return env;
    // An error other than "detached", such as an unsupported JNI version, is not cured by
    // attaching, so the caller gets null and Env turns that into a JavaError.
    if (got != JNI_EDETACHED)
        return nullptr;
    JavaVMAttachArgs args{JNI_VERSION_1_6, const_cast<char*>("aot-native"), nullptr};
    if (vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), &args) != JNI_OK) {
        return nullptr;
    }
    t_attachment.attachedHere = true;
    return env;
}

// The bridge's first call resolves the JDK classes it works with and runs reflection for the
// first time, which costs milliseconds; a thread of its own does that while the caller goes on.
// Only the JDK's own classes: no class of the application is loaded or initialised early.
void StartWarmUp() {
    std::thread([] {
        try {
            JNIEnv* env = Vm::Env();
            detail::KnownClasses::Get(env);
            detail::ClassInfo::ForName(env, "java.lang.System");
            detail::ClassInfo::ForName(env, "java.lang.Object")->Method(env, false, "toString", {});
        } catch (const std::exception&) {
            // Nothing is lost: the call that needs them meets the same failure and reports it.
        }
    }).detach();
}

std::string JoinClassPath(const std::vector<std::string>& parts) {
    std::string path;
    for (const auto& part : parts) {
        if (!path.empty())
            path += ':';
        path += part;
    }
    return path;
}

}  // namespace

void Vm::Create(const VmOptions& options) {
#if defined(__ANDROID__)
    (void)options;
    throw VmStartError("on a phone the application's Java VM is used; none is created");
#else
    std::lock_guard lock(g_startMutex);
    if (CurrentVm() != nullptr) {
        throw VmStartError("a Java VM already runs in this process; there can be only one");
    }
    std::vector<std::string> texts;
    texts.push_back("-Djava.class.path=" + JoinClassPath(options.classPath));
    // HotSpot keeps its performance counters in /tmp/hsperfdata_<user>/<pid>, which only a
    // VM's orderly shutdown removes, and this VM is never shut down. Off, the monitoring
    // tools (jstat, jcmd by name) lose sight of the process; a caller may turn it back on.
    texts.emplace_back("-XX:-UsePerfData");
    texts.insert(texts.end(), options.extraOptions.begin(), options.extraOptions.end());
    std::vector<JavaVMOption> vmOptions;
    for (auto& text : texts)
        vmOptions.push_back({text.data(), nullptr});
    if (options.output) {
        Output() = options.output;
        vmOptions.push_back({const_cast<char*>("vfprintf"), reinterpret_cast<void*>(&PrintHook)});
    }

    JavaVMInitArgs init{};
    init.version = JNI_VERSION_10;
    init.nOptions = static_cast<jint>(vmOptions.size());
    init.options = vmOptions.data();
    init.ignoreUnrecognized = JNI_FALSE;
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    const jint rc = JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &init);
    if (rc != JNI_OK) {
        throw VmStartError("the Java VM did not start (JNI error " + std::to_string(rc) +
                           "); options: " + [&] {
                               std::string all;
                               for (const auto& t : texts)
                                   all += t + " ";
                               return all;
                           }());
    }
    g_vm.store(vm, std::memory_order_release);
    t_attachment.env = env;
    StartWarmUp();
#endif
}

void Vm::Adopt(JavaVM* vm, jobject classLoader) {
    std::lock_guard lock(g_startMutex);
    JavaVM* current = CurrentVm();
    if (current != nullptr && current != vm) {
        throw VmStartError("another Java VM is already in use in this process");
    }
    g_vm.store(vm, std::memory_order_release);
    if (classLoader != nullptr) {
        JNIEnv* env = Env();
        // The caller's reference may be a local one, which ends with its native call and belongs
        // to one thread; a global one can be used from any thread. A null classLoader leaves an
        // earlier one in place.
        g_classLoader.store(env->NewGlobalRef(classLoader));
    }
}

bool Vm::Exists() {
    return CurrentVm() != nullptr;
}

JNIEnv* Vm::Env() {
    if (t_attachment.env != nullptr)
        return t_attachment.env;
    JavaVM* vm = CurrentVm();
    if (vm == nullptr)
        throw NoVm();
    JNIEnv* env = AttachCurrent(vm);
    if (env == nullptr)
        throw JavaError("this thread could not be attached to the Java VM");
    // Reached on success only, so a failed call is tried afresh the next time.
    t_attachment.env = env;
    return env;
}

JNIEnv* Vm::EnvOrNull() noexcept {
    try {
        return Env();
    } catch (...) {
        return nullptr;
    }
}

jobject Vm::ClassLoader() noexcept {
    return g_classLoader.load(std::memory_order_acquire);
}

}  // namespace java

#if defined(__ANDROID__)
// On a phone the application's VM loads this library; its own loader finds the app's classes.
extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK)
        return JNI_ERR;
    jclass thread = env->FindClass("java/lang/Thread");
    jmethodID current = env->GetStaticMethodID(thread, "currentThread", "()Ljava/lang/Thread;");
    jmethodID loaderOf =
        env->GetMethodID(thread, "getContextClassLoader", "()Ljava/lang/ClassLoader;");
    jobject self = env->CallStaticObjectMethod(thread, current);
    jobject loader = env->CallObjectMethod(self, loaderOf);
    // A missing loader does not stop the load: the pending exception is cleared before further JNI
    // work and Adopt gets null.
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        loader = nullptr;
    }
    // A C++ exception must not unwind into the VM that called this function; it becomes JNI_ERR,
    // which makes the library load fail.
    try {
        java::Vm::Adopt(vm, loader);
    } catch (...) {
        return JNI_ERR;
    }
    return JNI_VERSION_1_6;
}
#endif
