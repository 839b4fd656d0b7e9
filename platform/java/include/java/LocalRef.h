// java::LocalRef: one JNI local reference, deleted when the handle goes out of scope.
//
// A local reference belongs to the thread (and the JNI frame) that made it: use and destroy
// the handle there. Move-only.
//
//   java::LocalRef<jstring> text(env, env->NewStringUTF("a"));
//   env->CallVoidMethod(obj, id, text.get());
#pragma once

#include <jni.h>

#include <utility>

namespace java {

template <class T = jobject>
class LocalRef {
  public:
    LocalRef() = default;
    LocalRef(JNIEnv* env, T ref) noexcept : env_(env), ref_(ref) {}
    LocalRef(LocalRef&& other) noexcept
        : env_(other.env_), ref_(std::exchange(other.ref_, nullptr)) {}
    LocalRef& operator=(LocalRef&& other) noexcept {
        if (this != &other) {
            reset();
            env_ = other.env_;
            ref_ = std::exchange(other.ref_, nullptr);
        }
        return *this;
    }
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;
    ~LocalRef() { reset(); }

    T get() const noexcept { return ref_; }
    explicit operator bool() const noexcept { return ref_ != nullptr; }
    // Gives up ownership: the caller deletes the reference (or returns it to Java).
    T release() noexcept { return std::exchange(ref_, nullptr); }
    void reset() noexcept {
        if (ref_ != nullptr) {
            env_->DeleteLocalRef(ref_);
            ref_ = nullptr;
        }
    }

    // Implementation.
  private:
    JNIEnv* env_ = nullptr;
    T ref_ = nullptr;
};

}  // namespace java
