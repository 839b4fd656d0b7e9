// The members of a Java class as the bridge resolved them.
#pragma once

#include <jni.h>

#include <string>
#include <vector>

#include "java/GlobalRef.h"

namespace java::detail {

// A declared Java type: code is the JNI letter of a primitive ('Z', 'B', 'C', 'S', 'I', 'J',
// 'F', 'D', 'V') or 'L' for any reference type; name is Class.getName() ("int",
// "java.lang.String", "[B").
struct JavaType {
    char code = 'V';
    std::string name;
};

struct MethodInfo {
    jmethodID id = nullptr;
    std::vector<char> params;  // codes of the declared parameter types
    JavaType result;
    std::string display;  // "requestPay(java.lang.String, ...)"
};

struct FieldInfo {
    jfieldID id = nullptr;
    JavaType type;
    GlobalRef<jclass> typeClass;
};

}  // namespace java::detail
