/*
 * Implements construction, the class name, field writes and the identity test of a handle. Members
 * that need an object go through Require, so a null handle throws before any JNI work. They then
 * take the class from the shared state and leave the field access to Calls.
 */
#include "java/Object.h"

#include "java/Calls.h"
#include "java/ClassInfo.h"
#include "java/Errors.h"
#include "java/ObjectState.h"
#include "java/Vm.h"

namespace java {

// ref_ reads state_ because the parameter has been moved from by then; state_ must therefore stay
// declared before ref_.
Object::Object(std::shared_ptr<const detail::ObjectState> state) noexcept
    : state_(std::move(state)), ref_(state_ ? state_->get() : nullptr) {}

Object Object::FromRef(JNIEnv* env, jobject ref) {
    return detail::ObjectState::Wrap(env, ref);
}

Object Object::New(std::string_view className, Args args) {
    JNIEnv* env = Vm::Env();
    return detail::Calls::Construct(env, detail::ClassInfo::ForName(env, className), args);
}

const detail::ObjectState& Object::Require(std::string_view member) const {
    if (!state_)
        throw NullObjectError(member);
    return *state_;
}

std::string Object::className() const {
    const detail::ObjectState& state = Require("getClass");
    return state.Class(Vm::Env()).name();
}

void Object::Set(std::string_view field, const Arg& value) const {
    const detail::ObjectState& state = Require(field);
    JNIEnv* env = Vm::Env();
    detail::Calls::WriteField(env, state.Class(env), state.get(), false, field, value);
}

// The object only supplies its runtime class; the target passed on is null.
void Object::SetStatic(std::string_view field, const Arg& value) const {
    const detail::ObjectState& state = Require(field);
    JNIEnv* env = Vm::Env();
    detail::Calls::WriteField(env, state.Class(env), nullptr, true, field, value);
}

bool Object::IsSame(const Object& other) const {
    if (ref_ == nullptr || other.ref_ == nullptr)
        return ref_ == other.ref_;
    // Two references to one object can differ as pointers, so the VM has to compare them.
    return Vm::Env()->IsSameObject(ref_, other.ref_) == JNI_TRUE;
}

}  // namespace java
