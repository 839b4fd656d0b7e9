// java::detail::PendingException: turns the calling thread's pending Java exception into a C++ one.
//
// The exception is cleared first, so the thread's next JNI call is legal again and the next
// bridge call works. Caller's thread only.
#pragma once

#include <jni.h>

#include <optional>
#include <string>
#include <string_view>

namespace java::detail {

class PendingException {
  public:
    // Throws JavaException naming className and member when a Java exception is pending.
    static void Check(JNIEnv* env, std::string_view className, std::string_view member) {
        if (env->ExceptionCheck())
            Throw(env, className, member);
    }
    [[noreturn]] static void Throw(JNIEnv* env, std::string_view className,
                                   std::string_view member);

    struct Description {
        std::string javaClass;
        std::optional<std::string> message;
        std::string stackText;
    };
    // What the throwable says of itself. Never throws a Java exception on: a failure while
    // asking is cleared and leaves a placeholder text.
    static Description Describe(JNIEnv* env, jthrowable throwable);
    // Clears the pending exception and returns its description; nullopt when none is pending.
    static std::optional<Description> Take(JNIEnv* env);
};

}  // namespace java::detail
