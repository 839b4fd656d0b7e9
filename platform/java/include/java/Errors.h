// The Java bridge's errors. Every one derives from core::Error, so a catch site logs
// "message + line feed + stack text" the same way as for any platform error.
//
// A pending Java exception is always cleared before one of these is thrown: the next bridge
// call on the same thread works normally.
//
//   try { activity.Call<void>("requestPay", ...); }
//   catch (const java::JavaException& e) { use(e.javaClass(), e.javaMessage(), e.javaStackText());
//   } catch (const java::NoSuchMember& e) { use(e.className(), e.member()); }
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/Error.h"

namespace java {

// Base of the bridge's own errors (not of NullObjectError, which is a null-reference error).
class JavaError : public core::Error {
  public:
    using core::Error::Error;
};

// A bridge call in a process without a Java VM (none created, none handed over).
class NoVm : public JavaError {
  public:
    NoVm();
};

// The VM could not be created (bad option, a VM already running, no libjvm).
class VmStartError : public JavaError {
  public:
    using JavaError::JavaError;
};

// A class that the VM cannot load. javaMessage is the loader's own text.
class NoSuchClass : public JavaError {
  public:
    NoSuchClass(std::string_view className, std::string_view javaMessage);
    const std::string& className() const noexcept { return className_; }

    // Implementation.
  private:
    std::string className_;
};

// A method, constructor or field that does not exist for the given arguments, or whose
// declared type does not fit the requested result (a String method asked for a bool, an
// int field set from a text). member is "name(argument kinds)" for methods, "name" for
// fields, "<init>(...)" for constructors.
class NoSuchMember : public JavaError {
  public:
    NoSuchMember(std::string_view className, std::string_view member, std::string_view detail);
    const std::string& className() const noexcept { return className_; }
    const std::string& member() const noexcept { return member_; }

    // Implementation.
  private:
    std::string className_;
    std::string member_;
};

// A Java exception thrown by a called method, constructor or class initialiser.
class JavaException : public JavaError {
  public:
    JavaException(std::string_view className, std::string_view member, std::string javaClass,
                  std::optional<std::string> javaMessage, std::string javaStackText);
    // Where the call went: "com.sum.qelvor.WsdkManger" and "pay".
    const std::string& className() const noexcept { return className_; }
    const std::string& member() const noexcept { return member_; }
    // The thrown exception's class ("java.lang.IllegalStateException") and message (a Java
    // null stays absent).
    const std::string& javaClass() const noexcept { return javaClass_; }
    const std::optional<std::string>& javaMessage() const noexcept { return javaMessage_; }
    // Throwable.printStackTrace's text, causes included.
    const std::string& javaStackText() const noexcept { return javaStackText_; }

    // Implementation.
  private:
    std::string className_;
    std::string member_;
    std::string javaClass_;
    std::optional<std::string> javaMessage_;
    std::string javaStackText_;
};

// A call, field access or conversion on a null Java object handle.
class NullObjectError : public core::NullReferenceError {
  public:
    explicit NullObjectError(std::string_view member);
};

}  // namespace java
