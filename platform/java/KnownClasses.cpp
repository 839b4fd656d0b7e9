/*
 * Looks up the JDK classes and member IDs the bridge needs and publishes them as one process-wide
 * table. Get runs Resolve under a mutex the first time, and Resolve fills a local table through
 * Resolver, whose lookups throw JavaError at the first missing class or member. The shared table
 * is assigned only from a complete result, and an atomic flag then lets later calls read it
 * without the lock.
 */
#include "java/KnownClasses.h"

#include <atomic>
#include <mutex>
#include <string>

#include "java/Errors.h"

namespace java::detail {
namespace {

// Wraps the JNI lookups so that each one is checked at once; Resolve can then list them without
// testing results.
class Resolver {
  public:
    explicit Resolver(JNIEnv* env) : env_(env) {}

    // Returns a global reference, since the local one from FindClass would die with the native
    // frame while the table lives on. The check comes before NewGlobalRef, which must not be
    // called with an exception pending.
    jclass Class(const char* name) {
        jclass local = env_->FindClass(name);
        Check(name, "");
        auto global = static_cast<jclass>(env_->NewGlobalRef(local));
        env_->DeleteLocalRef(local);
        return global;
    }
    jmethodID Method(jclass cls, const char* name, const char* sig) {
        jmethodID id = env_->GetMethodID(cls, name, sig);
        Check(name, sig);
        return id;
    }
    jmethodID Static(jclass cls, const char* name, const char* sig) {
        jmethodID id = env_->GetStaticMethodID(cls, name, sig);
        Check(name, sig);
        return id;
    }
    // Pairs a wrapper class with its static valueOf; the signature has to name the primitive taken
    // and the wrapper returned, as in (I)Ljava/lang/Integer; for Integer.
    KnownClasses::Box Box(const char* name, const char* valueOfSig) {
        jclass cls = Class(name);
        return {cls, Static(cls, "valueOf", valueOfSig)};
    }

  private:
    // Relies on a failed JNI lookup leaving an exception pending. It is cleared before the throw
    // so that the thread can go on using JNI. Classes pass an empty sig, so the message then holds
    // the name alone.
    void Check(const char* name, const char* sig) {
        if (env_->ExceptionCheck()) {
            env_->ExceptionClear();
            throw JavaError(std::string("the Java VM lacks ") + name + sig +
                            ", which the bridge needs");
        }
    }
    JNIEnv* env_;
};

KnownClasses Resolve(JNIEnv* env) {
    Resolver r(env);
    KnownClasses k{};
    k.classClass = r.Class("java/lang/Class");
    k.string = r.Class("java/lang/String");
    // FindClass takes an array class in descriptor form, with the bracket, L and semicolon, unlike
    // the plain names around it.
    k.stringArray = r.Class("[Ljava/lang/String;");
    k.throwable = r.Class("java/lang/Throwable");
    k.stringWriter = r.Class("java/io/StringWriter");
    k.printWriter = r.Class("java/io/PrintWriter");
    k.classLoader = r.Class("java/lang/ClassLoader");
    // This class and the three after it serve only to look up IDs below, so they have no field in
    // the table.
    jclass method = r.Class("java/lang/reflect/Method");
    jclass constructor = r.Class("java/lang/reflect/Constructor");
    jclass field = r.Class("java/lang/reflect/Field");
    jclass object = r.Class("java/lang/Object");

    k.classGetName = r.Method(k.classClass, "getName", "()Ljava/lang/String;");
    k.classGetMethods = r.Method(k.classClass, "getMethods", "()[Ljava/lang/reflect/Method;");
    // getMethods lists public methods, inherited ones included; getDeclaredMethods lists the
    // class's own of any visibility. Neither covers the other, hence both IDs, and likewise for
    // fields.
    k.classGetDeclaredMethods =
        r.Method(k.classClass, "getDeclaredMethods", "()[Ljava/lang/reflect/Method;");
    k.classGetConstructors =
        r.Method(k.classClass, "getConstructors", "()[Ljava/lang/reflect/Constructor;");
    k.classGetDeclaredConstructors =
        r.Method(k.classClass, "getDeclaredConstructors", "()[Ljava/lang/reflect/Constructor;");
    k.classGetFields = r.Method(k.classClass, "getFields", "()[Ljava/lang/reflect/Field;");
    k.classGetDeclaredFields =
        r.Method(k.classClass, "getDeclaredFields", "()[Ljava/lang/reflect/Field;");
    k.methodGetName = r.Method(method, "getName", "()Ljava/lang/String;");
    k.methodGetParameterTypes = r.Method(method, "getParameterTypes", "()[Ljava/lang/Class;");
    k.methodGetReturnType = r.Method(method, "getReturnType", "()Ljava/lang/Class;");
    k.methodGetModifiers = r.Method(method, "getModifiers", "()I");
    // Needs an ID of its own: the one looked up on Method is not valid for a Constructor object,
    // though name and signature match.
    k.constructorGetParameterTypes =
        r.Method(constructor, "getParameterTypes", "()[Ljava/lang/Class;");
    k.fieldGetName = r.Method(field, "getName", "()Ljava/lang/String;");
    k.fieldGetType = r.Method(field, "getType", "()Ljava/lang/Class;");
    k.fieldGetModifiers = r.Method(field, "getModifiers", "()I");
    k.objectToString = r.Method(object, "toString", "()Ljava/lang/String;");
    k.throwableGetMessage = r.Method(k.throwable, "getMessage", "()Ljava/lang/String;");
    k.throwablePrintStackTrace =
        r.Method(k.throwable, "printStackTrace", "(Ljava/io/PrintWriter;)V");
    // JNI names constructors <init> and gives them a void result.
    k.stringWriterInit = r.Method(k.stringWriter, "<init>", "()V");
    k.printWriterInit = r.Method(k.printWriter, "<init>", "(Ljava/io/Writer;)V");
    k.classLoaderLoadClass =
        r.Method(k.classLoader, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
    k.classLoaderGetSystem =
        r.Static(k.classLoader, "getSystemClassLoader", "()Ljava/lang/ClassLoader;");

    k.boxBoolean = r.Box("java/lang/Boolean", "(Z)Ljava/lang/Boolean;");
    k.boxByte = r.Box("java/lang/Byte", "(B)Ljava/lang/Byte;");
    k.boxChar = r.Box("java/lang/Character", "(C)Ljava/lang/Character;");
    k.boxShort = r.Box("java/lang/Short", "(S)Ljava/lang/Short;");
    k.boxInt = r.Box("java/lang/Integer", "(I)Ljava/lang/Integer;");
    k.boxLong = r.Box("java/lang/Long", "(J)Ljava/lang/Long;");
    k.boxFloat = r.Box("java/lang/Float", "(F)Ljava/lang/Float;");
    k.boxDouble = r.Box("java/lang/Double", "(D)Ljava/lang/Double;");
    return k;
}

}  // namespace

const KnownClasses& KnownClasses::Get(JNIEnv* env) {
    // Built once; a failure is retried on the next call rather than remembered.
    static std::mutex mutex;
    static KnownClasses known;
    static std::atomic<bool> ready{false};
    // Acquire pairs with the release store below: a thread that reads true also sees every field
    // of known as written.
    if (ready.load(std::memory_order_acquire))
        return known;
    std::lock_guard lock(mutex);
    // Checked again because another thread may have finished the table while this one waited.
    // Relaxed is enough here, as the mutex already orders the two.
    if (!ready.load(std::memory_order_relaxed)) {
        known = Resolve(env);
        // Must follow the assignment; set earlier, it would let other threads read a half-filled
        // table. When Resolve throws, this line is not reached and the guard frees the mutex.
        ready.store(true, std::memory_order_release);
    }
    return known;
}

}  // namespace java::detail
