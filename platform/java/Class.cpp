/*
 * Backs the class handle with the shared ClassInfo cache: the constructor looks the name up once,
 * and later calls pass that info on to Calls with a freshly fetched JNIEnv.
 */
#include "java/Class.h"

#include "java/Calls.h"
#include "java/ClassInfo.h"
#include "java/ObjectState.h"
#include "java/Vm.h"

namespace java {

Class::Class(std::string_view name) {
    JNIEnv* env = Vm::Env();
    info_ = detail::ClassInfo::ForName(env, name);
    ref_ = GlobalRef<jclass>(env, info_->get());
}

Class::~Class() = default;

const std::string& Class::name() const noexcept {
    return info_->name();
}

void Class::SetStatic(std::string_view field, const Arg& value) const {
    detail::Calls::WriteField(Vm::Env(), *info_, nullptr, true, field, value);
}

Object Class::NewWith(Args args) const {
    return detail::Calls::Construct(Vm::Env(), info_, args);
}

bool Class::IsInstance(const Object& object) const {
    // Tested first because JNI's IsInstanceOf answers true for a null object.
    if (object.isNull())
        return false;
    return Vm::Env()->IsInstanceOf(object.get(), ref_.get()) == JNI_TRUE;
}

}  // namespace java
