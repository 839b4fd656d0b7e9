// java::detail::JavaString: conversion between UTF-8 text and Java strings.
//
// Goes through UTF-16 (NewString, GetStringRegion) rather than JNI's modified UTF-8, so
// embedded NULs and characters outside the BMP cross unchanged. Bytes that are not UTF-8,
// and unpaired surrogates coming back, become U+FFFD. Caller's thread and JNI frame.
#pragma once

#include <jni.h>

#include <string>
#include <string_view>

#include "java/LocalRef.h"

namespace java::detail {

class JavaString {
  public:
    // A new local String; throws JavaError when the VM is out of memory.
    static LocalRef<jstring> FromUtf8(JNIEnv* env, std::string_view text);
    // The string's text; str must not be null.
    static std::string ToUtf8(JNIEnv* env, jstring str);
};

}  // namespace java::detail
