// java::detail::Calls: the untyped half of every bridge call.
//
// Converts arguments to JNI values for a resolved method, invokes it with the JNI function
// of its declared result, and reads and writes fields. The typed templates (TypedForms.cpp)
// wrap these with the result conversion. All run on the caller's thread, inside a
// LocalFrame that the caller holds open.
#pragma once

#include <jni.h>

#include <memory>
#include <string_view>

#include "java/Arg.h"
#include "java/ClassInfo.h"
#include "java/Object.h"

namespace java::detail {

// A result as JNI gave it: code is the declared type's letter; for 'L', value.l is a local
// reference in the caller's frame.
struct RawValue {
    char code = 'V';
    jvalue value{};
};

class Calls {
  public:
    // Locals one call may hold: its String arguments, an array and one element at a time,
    // the result.
    static jint FrameCapacity(Args args) noexcept { return static_cast<jint>(8 + 2 * args.size()); }

    // Fills out[i] for args[i], widened to the declared parameter codes.
    static void ConvertArgs(JNIEnv* env, const std::vector<char>& codes, Args args, jvalue* out);

    // target null: a static call on cls. Throws JavaException.
    static RawValue Invoke(JNIEnv* env, const ClassInfo& cls, jobject target, std::string_view name,
                           const MethodInfo& method, const jvalue* args);

    static RawValue ReadField(JNIEnv* env, const ClassInfo& cls, jobject target,
                              std::string_view name, const FieldInfo& field);
    // Throws NoSuchMember when value does not fit the field's type.
    static void WriteField(JNIEnv* env, ClassInfo& cls, jobject target, bool isStatic,
                           std::string_view name, const Arg& value);

    // new cls(args...).
    static Object Construct(JNIEnv* env, std::shared_ptr<ClassInfo> cls, Args args);
};

}  // namespace java::detail
