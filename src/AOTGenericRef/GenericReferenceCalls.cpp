/*
 * Instantiates the Java bridge's call and field templates for a range of result types by using
 * them on real Java classes and objects, and drops the results. RunAll takes the groups in order:
 * system class, plain object, current activity, then an engine object. The groups share no state:
 * each keeps its handles in locals, so an exception unwinding out of a group destroys them.
 */
#include "AOTGenericRef/GenericReferenceCalls.h"

#include <array>
#include <memory>

#include "engine/Object.h"
#include "java/Bridge.h"

namespace aot {

// Game code reaches the bridge through both spellings of a call: the argument list given as
// a span (the *With forms) and the variadic one. Both are used below.

void GenericReferenceCalls::JavaSystem(bool holderForms) {
    const java::Class system("java.lang.System");
    const std::array<java::Arg, 1> version{java::Arg("os.version")};
    system.CallStaticWith<java::Text>("getProperty", version);
    // The result type need not match the Java method: getProperty returns a String, yet bool is
    // requested here. What counts is the instantiation, which happens at compile time even if an
    // earlier line throws at run time.
    system.CallStaticWith<bool>("getProperty", version);
    system.CallStaticWith<std::int32_t>("getProperty", version);
    system.CallStaticWith<std::int64_t>("getProperty", version);
    system.CallStaticWith<java::AnyObject>("getProperty", version);
    system.CallStaticWith<java::Object>("getProperty", version);
    system.CallStaticWith<java::Bytes>("getProperty", version);
    system.CallStatic<java::Text>("toString");
    system.CallStatic<bool>("toString");
    // An ordinary run-time test, so both forms are compiled in whatever the flag; it decides just
    // whether they execute.
    if (holderForms) {
        system.CallStatic<std::int32_t>("toString");
        system.CallStatic<std::int64_t>("toString");
    }
    system.GetStatic<java::Text>("toString");
    system.GetStatic<java::Object>("out");
    system.GetStatic<java::AnyObject>("toString");
}

void GenericReferenceCalls::JavaObject(bool holderForms) {
    const java::Object object("java.lang.Object");
    const std::array<java::Arg, 0> none{};
    // One argument that is null, unlike the empty list above: equals takes one parameter.
    const std::array<java::Arg, 1> null{java::Arg(nullptr)};
    const std::array<java::Arg, 1> utf8{java::Arg("UTF-8")};

    object.CallStaticWith<java::Text>("toString", none);
    object.CallStaticWith<bool>("equals", null);
    object.CallStaticWith<std::int32_t>("hashCode", none);
    object.CallStaticWith<std::int64_t>("hashCode", none);
    object.CallStaticWith<std::int8_t>("byteValue", none);
    object.CallStaticWith<java::AnyObject>("toString", none);
    object.CallStaticWith<java::Object>("toString", none);
    object.CallStaticWith<java::Bytes>("getBytes", utf8);
    object.CallStatic<java::Text>("toString");
    object.CallStatic<bool>("equals");
    object.CallStatic<std::int32_t>("hashCode");
    object.CallStatic<std::int64_t>("hashCode");
    if (holderForms) {
        object.CallStatic<std::int8_t>("byteValue");
    }

    object.CallWith<java::Text>("toString", none);
    object.CallWith<bool>("equals", null);
    object.CallWith<std::int32_t>("hashCode", none);
    object.CallWith<std::int64_t>("hashCode", none);
    object.CallWith<java::AnyObject>("toString", none);
    object.CallWith<java::Object>("toString", none);
    object.Call<java::Text>("toString");
    object.Call<bool>("equals");
    object.Call<std::int32_t>("hashCode");
    object.Call<std::int64_t>("hashCode");

    object.GetStatic<java::Text>("toString");
    object.GetStatic<java::AnyObject>("toString");
    object.GetStatic<java::Object>("toString");
    object.Get<java::Text>("toString");
    object.Get<java::AnyObject>("toString");
}

void GenericReferenceCalls::PlayerActivity() {
    const java::Class player(java::kPlayerClass);
    const auto activity = player.GetStatic<java::Object>(java::kCurrentActivityField);
    // Without an activity the group ends quietly instead of throwing; the forms below are still
    // instantiated.
    if (activity.isNull()) {
        return;
    }
    activity.CallWith<java::Text>("getPackageName", std::array<java::Arg, 0>{});
    activity.Call<java::Text>("getPackageName");
    activity.CallStatic<java::Text>("toString");
    activity.CallStatic<java::Object>("toString");
}

void GenericReferenceCalls::RootObject() {
    // The temporary owner destroys the object at the end of this statement.
    std::make_unique<engine::Object>();
}

// An exception leaving a noexcept function calls std::terminate, so a new group must go inside one
// of the guards.
void GenericReferenceCalls::RunAll(bool holderForms) noexcept {
    // The calls only have to be compiled in; whether they succeed does not matter to the boot.
    try {
        JavaSystem(holderForms);
        JavaObject(holderForms);
        PlayerActivity();
    } catch (...) {
    }
    try {
        RootObject();
    } catch (...) {
    }
}

}  // namespace aot
