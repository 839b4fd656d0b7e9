/*
 * Creates the state behind a non-null handle and resolves its runtime class on demand.
 */
#include "java/ObjectState.h"

#include "java/ClassInfo.h"

namespace java::detail {

ObjectState::ObjectState(JNIEnv* env, jobject ref, std::shared_ptr<ClassInfo> cls)
    : ref_(env, ref), class_(std::move(cls)) {}

Object ObjectState::Wrap(JNIEnv* env, jobject ref, std::shared_ptr<ClassInfo> cls) {
    if (ref == nullptr)
        return Object();
    return Object(std::make_shared<const ObjectState>(env, ref, std::move(cls)));
}

// A class given to the constructor skips the lookup. If ForObject throws, once_ stays unset and
// the next call tries again.
ClassInfo& ObjectState::Class(JNIEnv* env) const {
    std::call_once(once_, [&] {
        if (!class_)
            class_ = ClassInfo::ForObject(env, ref_.get());
    });
    return *class_;
}

}  // namespace java::detail
