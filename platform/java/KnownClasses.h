// java::detail::KnownClasses: the JDK classes and members the bridge itself works with.
//
// Resolved once per process, on first use, and never released (the VM outlives every
// caller). Thread-safe.
#pragma once

#include <jni.h>

namespace java::detail {

struct KnownClasses {
    jclass classClass;
    jclass string;
    jclass stringArray;
    jclass throwable;
    jclass stringWriter;
    jclass printWriter;
    jclass classLoader;

    jmethodID classGetName;
    jmethodID classGetMethods;
    jmethodID classGetDeclaredMethods;
    jmethodID classGetConstructors;
    jmethodID classGetDeclaredConstructors;
    jmethodID classGetFields;
    jmethodID classGetDeclaredFields;
    jmethodID methodGetName;
    jmethodID methodGetParameterTypes;
    jmethodID methodGetReturnType;
    jmethodID methodGetModifiers;
    jmethodID constructorGetParameterTypes;
    jmethodID fieldGetName;
    jmethodID fieldGetType;
    jmethodID fieldGetModifiers;
    jmethodID objectToString;
    jmethodID throwableGetMessage;
    jmethodID throwablePrintStackTrace;
    jmethodID stringWriterInit;
    jmethodID printWriterInit;
    jmethodID classLoaderLoadClass;
    jmethodID classLoaderGetSystem;

    // Wrapper classes and their valueOf, for AnyObject results of primitive methods.
    struct Box {
        jclass cls;
        jmethodID valueOf;
    };
    Box boxBoolean, boxByte, boxChar, boxShort, boxInt, boxLong, boxFloat, boxDouble;

    // Throws JavaError when the VM lacks one of them (it cannot, short of a broken JDK).
    static const KnownClasses& Get(JNIEnv* env);
};

}  // namespace java::detail
