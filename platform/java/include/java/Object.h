// java::Object: a handle of one Java object, or null.
//
// Owns a global reference to the object (shared by copies; released with the last copy), so
// it may be kept for the life of the process and used from any thread. Calls on a null
// handle throw NullObjectError. Methods are found by name and by the fit of each argument
// with the declared parameter types (see Arg); the choice is cached per class, name and
// argument kinds.
//
//   java::Object info("com.sum.qelvor.domain.PayInfor");        // new PayInfor()
//   info.Call("setCount", 3);                                    // setCount(int)
//   java::Text id = activity.Call<java::Text>("getUserId");    // null stays absent
//
// Result types R: void, Text, bool, std::int32_t, std::int64_t, std::int8_t, double, Object,
// Bytes, AnyObject (see TypedForms.h). A result type must fit the declared one: an int
// result takes a Java int (or narrower), an Object any reference, AnyObject anything
// (primitives boxed); void only a method declared void.
#pragma once

#include <jni.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "java/Arg.h"
#include "java/Types.h"

namespace java {

namespace detail {
class ObjectState;
}  // namespace detail

class Object {
  public:
    // A null handle.
    Object() noexcept = default;
    // new className(args...). Throws NoSuchClass, NoSuchMember, JavaException.
    template <class... A>
    explicit Object(std::string_view className, const A&... args)
        : Object(New(className, std::array<Arg, sizeof...(A)>{Arg(args)...})) {}
    static Object New(std::string_view className, Args args);
    // A handle of ref (a local or global reference; the caller keeps its own). Null: null.
    static Object FromRef(JNIEnv* env, jobject ref);

    bool isNull() const noexcept { return ref_ == nullptr; }
    explicit operator bool() const noexcept { return ref_ != nullptr; }
    // The global reference; valid while this handle (or a copy) lives.
    jobject get() const noexcept { return ref_; }
    // The runtime class's name, "org.aotengine.standins.GameActivity".
    std::string className() const;
    // True when both handles name the same Java object (two nulls are the same).
    bool IsSame(const Object& other) const;

    // An instance method.
    template <class R = void, class... A>
    R Call(std::string_view method, const A&... args) const {
        return CallWith<R>(method, std::array<Arg, sizeof...(A)>{Arg(args)...});
    }
    template <class R>
    R CallWith(std::string_view method, Args args) const;

    // A static method of the object's runtime class.
    template <class R = void, class... A>
    R CallStatic(std::string_view method, const A&... args) const {
        return CallStaticWith<R>(method, std::array<Arg, sizeof...(A)>{Arg(args)...});
    }
    template <class R>
    R CallStaticWith(std::string_view method, Args args) const;

    // Instance and static fields; R as for calls (no void).
    template <class R>
    R Get(std::string_view field) const;
    template <class R>
    R GetStatic(std::string_view field) const;
    void Set(std::string_view field, const Arg& value) const;
    void SetStatic(std::string_view field, const Arg& value) const;

    // Implementation.
  private:
    friend class detail::ObjectState;
    explicit Object(std::shared_ptr<const detail::ObjectState> state) noexcept;
    const detail::ObjectState& Require(std::string_view member) const;

    std::shared_ptr<const detail::ObjectState> state_;
    jobject ref_ = nullptr;
};

inline Arg::Arg(const Object& object) noexcept
    : kind_(object.isNull() ? Kind::Null : Kind::Object), object_(&object) {}

}  // namespace java
