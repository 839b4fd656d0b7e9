// java::detail::ArgLocals: the local references one bridge call makes, freed when it ends.
//
// A call with few of them frees each itself instead of opening a LocalFrame, whose push and
// pop cost more than the rest of a small call; a call with many (long argument lists, string
// arrays) opens a frame, which also keeps -Xcheck:jni's capacity check quiet. Either way no
// local outlives the call, on every exit path. Caller's thread only.
//
//   ArgLocals locals(env, args);                 // a frame, when the call needs one
//   locals.Track(values);                        // the converted arguments' locals
//   locals.TrackResult(raw);                     // an object result's local
#pragma once

#include <jni.h>

#include <cstddef>
#include <optional>

#include "java/Arg.h"
#include "java/LocalFrame.h"

namespace java::detail {

class ArgLocals {
  public:
    // Locals a call may hold without a frame of its own: JNI promises 16 to every native
    // frame, and the caller keeps some.
    static constexpr std::size_t kWithoutFrame = 5;

    ArgLocals(JNIEnv* env, Args args, jint frameCapacity) : env_(env), args_(args) {
        std::size_t count = 1;  // the result
        for (const Arg& arg : args)
            count += Made(arg.kind()) ? (arg.kind() == Arg::Kind::StringArray ? 2 : 1) : 0;
        if (count > kWithoutFrame)
            frame_.emplace(env, frameCapacity);
    }
    ArgLocals(const ArgLocals&) = delete;
    ArgLocals& operator=(const ArgLocals&) = delete;
    ~ArgLocals() {
        if (frame_)
            return;  // the frame frees them all
        if (values_ != nullptr) {
            for (std::size_t i = 0; i < args_.size(); ++i) {
                if (Made(args_[i].kind()) && values_[i].l != nullptr)
                    env_->DeleteLocalRef(values_[i].l);
            }
        }
        if (result_ != nullptr)
            env_->DeleteLocalRef(result_);
    }

    // values[i] will hold args[i] converted; cleared here, so a conversion that fails part
    // way leaves only real locals behind.
    void Track(jvalue* values) noexcept {
        for (std::size_t i = 0; i < args_.size(); ++i)
            values[i] = jvalue{};
        values_ = values;
    }
    void TrackResult(jobject result) noexcept { result_ = result; }

    // Implementation.
  private:
    static bool Made(Arg::Kind kind) noexcept {
        return kind == Arg::Kind::String || kind == Arg::Kind::StringArray;
    }

    JNIEnv* env_;
    Args args_;
    std::optional<LocalFrame> frame_;
    jvalue* values_ = nullptr;
    jobject result_ = nullptr;
};

}  // namespace java::detail
