// java::detail::ObjectState: what an Object handle shares among its copies.
//
// The global reference, and the object's runtime class, found on first need and then kept.
// Thread-safe.
#pragma once

#include <jni.h>

#include <memory>
#include <mutex>

#include "java/GlobalRef.h"
#include "java/Object.h"

namespace java::detail {

class ClassInfo;

class ObjectState {
  public:
    // ref may be local or global; the state takes a global reference of its own. ref must not
    // be null. cls, when known, is the object's runtime class.
    ObjectState(JNIEnv* env, jobject ref, std::shared_ptr<ClassInfo> cls);

    // An Object handle of ref (null ref: a null handle).
    static Object Wrap(JNIEnv* env, jobject ref, std::shared_ptr<ClassInfo> cls = nullptr);
    // The state of a non-null handle; nullptr for a null one.
    static const ObjectState* Of(const Object& object) noexcept { return object.state_.get(); }

    jobject get() const noexcept { return ref_.get(); }
    ClassInfo& Class(JNIEnv* env) const;

    // Implementation.
  private:
    GlobalRef<jobject> ref_;
    mutable std::once_flag once_;
    mutable std::shared_ptr<ClassInfo> class_;
};

}  // namespace java::detail
