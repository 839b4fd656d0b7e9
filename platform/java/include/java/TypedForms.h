// The typed forms of the bridge that the library carries compiled.
//
// The call, field and construction templates of Class and Object are defined inside the
// library only; these are the result types it instantiates and exports, so precompiled code
// and hot-update modules linking against it find every form below already built. A result
// type outside this list does not link.
#pragma once

#include <cstdint>

#include "java/AnyObject.h"
#include "java/Class.h"
#include "java/Object.h"
#include "java/Types.h"

// X(R) for every result type a call may ask for.
#define AOT_JAVA_CALL_RESULTS(X) \
    X(void)                      \
    X(::java::Text)              \
    X(bool)                      \
    X(std::int32_t)              \
    X(std::int64_t) X(std::int8_t) X(double) X(::java::Object) X(::java::Bytes) X(::java::AnyObject)
// X(R) for every type a field may be read as.
#define AOT_JAVA_FIELD_RESULTS(X) \
    X(::java::Text)               \
    X(bool)                       \
    X(std::int32_t)               \
    X(std::int64_t) X(std::int8_t) X(double) X(::java::Object) X(::java::Bytes) X(::java::AnyObject)

#define AOT_JAVA_DECLARE_CALL(R)                                                          \
    extern template R java::Class::CallStaticWith<R>(std::string_view, java::Args) const; \
    extern template R java::Object::CallWith<R>(std::string_view, java::Args) const;      \
    extern template R java::Object::CallStaticWith<R>(std::string_view, java::Args) const;
#define AOT_JAVA_DECLARE_FIELD(R)                                        \
    extern template R java::Class::GetStatic<R>(std::string_view) const; \
    extern template R java::Object::Get<R>(std::string_view) const;      \
    extern template R java::Object::GetStatic<R>(std::string_view) const;

AOT_JAVA_CALL_RESULTS(AOT_JAVA_DECLARE_CALL)
AOT_JAVA_FIELD_RESULTS(AOT_JAVA_DECLARE_FIELD)

#undef AOT_JAVA_DECLARE_CALL
#undef AOT_JAVA_DECLARE_FIELD
