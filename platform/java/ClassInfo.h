// java::detail::ClassInfo: one Java class as the bridge knows it, with its member cache.
//
// Found by name (ForName) or from an object (ForObject) and kept for the life of the process,
// so the method and field IDs it caches stay valid. Members are resolved through reflection
// once per name, static-ness and argument kinds; later calls find methods in the cache
// without taking a lock. Thread-safe.
#pragma once

#include <jni.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "java/Arg.h"
#include "java/GlobalRef.h"
#include "java/Members.h"
#include "java/MethodTable.h"

namespace java::detail {

class ClassInfo {
  public:
    // Throws NoSuchClass.
    static std::shared_ptr<ClassInfo> ForName(JNIEnv* env, std::string_view name);
    // obj must not be null.
    static std::shared_ptr<ClassInfo> ForObject(JNIEnv* env, jobject obj);

    ClassInfo(std::string name, GlobalRef<jclass> cls);

    const std::string& name() const noexcept { return name_; }
    jclass get() const noexcept { return cls_.get(); }

    // Throw NoSuchMember (none fits, or two fit equally well) or JavaException.
    const MethodInfo& Method(JNIEnv* env, bool isStatic, std::string_view name, Args args);
    const MethodInfo& Constructor(JNIEnv* env, Args args);
    const FieldInfo& Field(JNIEnv* env, bool isStatic, std::string_view name);

    // True when value may be stored in a variable of the declared type (typeClass: the
    // type's class, used for reference types).
    static bool Fits(JNIEnv* env, const Arg& value, char code, jclass typeClass);
    // "String", "int", "null", "String[]", or an object's class name.
    static std::string KindName(JNIEnv* env, const Arg& value);
    static std::string Describe(JNIEnv* env, std::string_view name, Args args);

    // Implementation.
  private:
    struct Candidate;
    // Method and Constructor: form 's', 'i' or 'c' (MethodTable).
    const MethodInfo& Member(JNIEnv* env, char form, std::string_view name, Args args);
    MethodInfo Resolve(JNIEnv* env, bool isConstructor, bool isStatic, std::string_view name,
                       Args args);
    FieldInfo ResolveField(JNIEnv* env, bool isStatic, std::string_view name);

    std::string name_;
    GlobalRef<jclass> cls_;
    std::mutex mutex_;
    MethodTable methods_;
    std::unordered_map<std::string, std::unique_ptr<FieldInfo>> fields_;
};

}  // namespace java::detail
