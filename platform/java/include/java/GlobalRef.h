// java::GlobalRef: one JNI global reference, deleted when the handle goes out of scope.
//
// Usable from any thread; the destructor attaches the destroying thread if needed. Move-only;
// Clone() makes a second global reference to the same object.
//
//   java::GlobalRef<jclass> cls(env, localClass);   // a new global reference; local untouched
#pragma once

#include <jni.h>

#include <utility>

#include "java/Vm.h"

namespace java {

template <class T = jobject>
class GlobalRef {
  public:
    GlobalRef() = default;
    // A new global reference to ref (which may be local or global, or null).
    GlobalRef(JNIEnv* env, T ref)
        : ref_(ref != nullptr ? static_cast<T>(env->NewGlobalRef(ref)) : nullptr) {}
    GlobalRef(GlobalRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    GlobalRef& operator=(GlobalRef&& other) noexcept {
        if (this != &other) {
            reset();
            ref_ = std::exchange(other.ref_, nullptr);
        }
        return *this;
    }
    GlobalRef(const GlobalRef&) = delete;
    GlobalRef& operator=(const GlobalRef&) = delete;
    ~GlobalRef() { reset(); }

    GlobalRef Clone(JNIEnv* env) const { return GlobalRef(env, ref_); }
    T get() const noexcept { return ref_; }
    explicit operator bool() const noexcept { return ref_ != nullptr; }
    void reset() noexcept {
        if (ref_ != nullptr) {
            if (JNIEnv* env = Vm::EnvOrNull()) {
                env->DeleteGlobalRef(ref_);
            }
            ref_ = nullptr;
        }
    }

    // Implementation.
  private:
    T ref_ = nullptr;
};

}  // namespace java
