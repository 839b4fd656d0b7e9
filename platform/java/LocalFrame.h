// java::detail::LocalFrame: a JNI local frame for one bridge call.
//
// Every local reference made while the frame is open is freed when it closes, on every exit
// path, exceptions included; so a call cannot leak locals however it ends. The frame also
// reserves room for `capacity` locals, which keeps -Xcheck:jni's capacity check quiet for
// calls with many String arguments. Caller's thread only; frames nest.
#pragma once

#include <jni.h>

#include "java/Errors.h"

namespace java::detail {

class LocalFrame {
  public:
    LocalFrame(JNIEnv* env, jint capacity) : env_(env) {
        if (env_->PushLocalFrame(capacity) != JNI_OK) {
            env_->ExceptionClear();
            throw JavaError("the Java VM could not reserve " + std::to_string(capacity) +
                            " local references (out of memory)");
        }
    }
    LocalFrame(const LocalFrame&) = delete;
    LocalFrame& operator=(const LocalFrame&) = delete;
    ~LocalFrame() { env_->PopLocalFrame(nullptr); }

    // Implementation.
  private:
    JNIEnv* env_;
};

}  // namespace java::detail
