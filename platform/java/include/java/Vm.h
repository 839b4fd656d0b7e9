// java::Vm: the process's one Java VM.
//
// On a phone the application's VM is handed over when the library is loaded (JNI_OnLoad,
// Android builds only). Here the engine creates one with Create, from the JDK on the machine.
// A VM is never destroyed: the JVM cannot be started a second time in a process.
//
// Every bridge call asks Vm::Env() for the calling thread's JNIEnv; a thread that is not yet
// attached is attached (as a daemon) and detached again when it ends. Without a VM, Env()
// throws NoVm, so every bridge call fails with that clear error. All members are thread-safe.
//
//   java::VmOptions options;
//   options.classPath = {jarPath};
//   options.extraOptions = {"-Xcheck:jni"};
//   options.output = [](std::string_view text) { capture(text); };   // the VM's own prints
//   java::Vm::Create(options);
//   ... java::Class("java.lang.System").CallStatic<java::Text>("getProperty", "os.name");
#pragma once

#include <jni.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace java {

struct VmOptions {
    // Joined with ':' into -Djava.class.path.
    std::vector<std::string> classPath;
    // Passed through as given ("-Xcheck:jni", "-Xmx256m").
    std::vector<std::string> extraOptions;
    // Receives everything the VM prints itself (warnings of -Xcheck:jni, crash notes), from
    // any VM thread, possibly concurrently. Unset: the VM prints to stderr as usual.
    std::function<void(std::string_view)> output;
};

class Vm {
  public:
    // Starts the VM. Throws VmStartError when one already exists or the JVM refuses the
    // options. The calling thread is attached. The VM writes no performance-data file (it
    // would stay in /tmp after the process), unless extraOptions say "-XX:+UsePerfData".
    // Then resolves, on a thread of its own, the JDK classes the bridge works with, so the
    // first bridge call does not pay for that.
    static void Create(const VmOptions& options);

    // Takes a VM that someone else started (the application's). classLoader, when given,
    // is the loader that finds the application's classes (a phone's system loader does not);
    // it is kept as a global reference. Throws VmStartError when another VM is in use.
    static void Adopt(JavaVM* vm, jobject classLoader = nullptr);

    // True once a VM exists (created, adopted, or started by anyone in this process).
    static bool Exists();

    // The calling thread's environment, attaching the thread if needed. Throws NoVm.
    static JNIEnv* Env();
    // As Env(), but nullptr instead of throwing (for destructors).
    static JNIEnv* EnvOrNull() noexcept;

    // The application's class loader given to Adopt, or nullptr (classes come from FindClass).
    static jobject ClassLoader() noexcept;
};

}  // namespace java
