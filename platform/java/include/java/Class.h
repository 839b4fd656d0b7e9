// java::Class: a Java class opened by name, released when the handle goes out of scope.
//
// Owns one global reference to the class. Opening a name a second time finds it in the
// bridge's class cache instead of asking the VM's loader again. Move-only; usable from any
// thread.
//
//   java::Class system("java.lang.System");                             // NoSuchClass if absent
//   java::Text version = system.CallStatic<java::Text>("getProperty", "os.version");
//   java::Object out = system.GetStatic<java::Object>("out");
#pragma once

#include <jni.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "java/AnyObject.h"
#include "java/Arg.h"
#include "java/GlobalRef.h"
#include "java/Object.h"
#include "java/Types.h"

namespace java {

namespace detail {
class ClassInfo;
}

class Class {
  public:
    // "java.lang.System" or "java/lang/System"; nested classes as "a.b.Outer$Inner".
    // Throws NoVm, NoSuchClass, or JavaException when the class's initialiser throws.
    explicit Class(std::string_view name);
    Class(Class&&) noexcept = default;
    Class& operator=(Class&&) noexcept = default;
    ~Class();

    // The dotted name, "java.lang.System".
    const std::string& name() const noexcept;
    jclass get() const noexcept { return ref_.get(); }

    template <class R = void, class... A>
    R CallStatic(std::string_view method, const A&... args) const {
        return CallStaticWith<R>(method, std::array<Arg, sizeof...(A)>{Arg(args)...});
    }
    template <class R>
    R CallStaticWith(std::string_view method, Args args) const;

    template <class R>
    R GetStatic(std::string_view field) const;
    void SetStatic(std::string_view field, const Arg& value) const;

    // new <this class>(args...).
    template <class... A>
    Object New(const A&... args) const {
        return NewWith(std::array<Arg, sizeof...(A)>{Arg(args)...});
    }
    Object NewWith(Args args) const;

    // True when object is an instance of this class (false for null).
    bool IsInstance(const Object& object) const;

    // Implementation.
  private:
    std::shared_ptr<detail::ClassInfo> info_;
    GlobalRef<jclass> ref_;
};

}  // namespace java
