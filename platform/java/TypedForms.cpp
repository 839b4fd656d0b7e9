// The typed call, field and construction forms, defined and instantiated here only.
#include "java/TypedForms.h"

#include <array>
#include <type_traits>
#include <vector>

#include "java/ArgLocals.h"
#include "java/Calls.h"
#include "java/ClassInfo.h"
#include "java/Errors.h"
#include "java/JavaString.h"
#include "java/KnownClasses.h"
#include "java/LocalFrame.h"
#include "java/LocalRef.h"
#include "java/ObjectState.h"
#include "java/PendingException.h"
#include "java/Vm.h"

namespace java {
namespace {

using detail::ClassInfo;
using detail::JavaString;
using detail::JavaType;
using detail::KnownClasses;
using detail::LocalFrame;
using detail::PendingException;
using detail::RawValue;

// The wanted type as worded in the message of RequireResult, for example "it is declared int,
// asked for boolean".
template <class R>
constexpr const char* ResultName() {
    if constexpr (std::is_void_v<R>)
        return "void";
    if constexpr (std::is_same_v<R, Text>)
        return "text (java.lang.String)";
    if constexpr (std::is_same_v<R, bool>)
        return "boolean";
    if constexpr (std::is_same_v<R, std::int32_t>)
        return "int";
    if constexpr (std::is_same_v<R, std::int64_t>)
        return "long";
    if constexpr (std::is_same_v<R, std::int8_t>)
        return "byte";
    if constexpr (std::is_same_v<R, double>)
        return "double";
    if constexpr (std::is_same_v<R, Object>)
        return "Java object";
    if constexpr (std::is_same_v<R, Bytes>)
        return "byte[]";
    if constexpr (std::is_same_v<R, AnyObject>)
        return "any object";
    return "?";
}

bool OneOf(char code, const char* codes) {
    for (const char* c = codes; *c != '\0'; ++c) {
        if (*c == code)
            return true;
    }
    return false;
}

// Whether a declared type may be handed back as R (widening only, as Java would assign).
template <class R>
bool Accepts(const JavaType& t) {
    // A value the caller did not ask for is refused, not dropped: asking for void names a
    // void method (AnyObject takes any result and may be ignored).
    if constexpr (std::is_void_v<R>)
        return t.code == 'V';
    // The match is exact: a method declared to return Object or CharSequence is refused even if it
    // would return a String at run time.
    if constexpr (std::is_same_v<R, Text>)
        return t.code == 'L' && t.name == "java.lang.String";
    if constexpr (std::is_same_v<R, bool>)
        return t.code == 'Z';
    // long, float and double are refused because they could lose their value; boolean is refused
    // because Java does not convert it to a number.
    if constexpr (std::is_same_v<R, std::int32_t>)
        return OneOf(t.code, "ISBC");
    if constexpr (std::is_same_v<R, std::int64_t>)
        return OneOf(t.code, "JISBC");
    if constexpr (std::is_same_v<R, std::int8_t>)
        return t.code == 'B';
    // Java also widens long to double, though large values round: 9007199254740993 becomes
    // 9007199254740992.
    if constexpr (std::is_same_v<R, double>)
        return OneOf(t.code, "DFJISBC");
    // Arrays and boxed values have code 'L' as well, so they are accepted here.
    if constexpr (std::is_same_v<R, Object>)
        return t.code == 'L';
    if constexpr (std::is_same_v<R, Bytes>)
        return t.code == 'L' && t.name == "[B";
    if constexpr (std::is_same_v<R, AnyObject>)
        return t.code != 'V';
    return false;
}

// Called before the method is invoked or the field is read, so a mismatch throws without running
// the Java method.
template <class R>
void RequireResult(const ClassInfo& cls, std::string_view member, const JavaType& t) {
    if (!Accepts<R>(t)) {
        throw NoSuchMember(cls.name(), member,
                           "it is declared " + t.name + ", asked for " + ResultName<R>());
    }
}

// raw.code tells which member of the union was set; reading another one would give a wrong number.
// The float and double cases are reached only with T = double, because Accepts refuses them for
// the integer types, so no fraction is cut off.
template <class T>
T Integral(const RawValue& raw) {
    switch (raw.code) {
        case 'J':
            return static_cast<T>(raw.value.j);
        case 'I':
            return static_cast<T>(raw.value.i);
        case 'S':
            return static_cast<T>(raw.value.s);
        // A Java char is unsigned: 0xFFFF gives 65535, whereas a short of -1 stays -1.
        case 'C':
            return static_cast<T>(raw.value.c);
        case 'F':
            return static_cast<T>(raw.value.f);
        case 'D':
            return static_cast<T>(raw.value.d);
        // Only 'B' is left among the codes that Accepts allows for these types.
        default:
            return static_cast<T>(raw.value.b);
    }
}

// Wraps a primitive by calling valueOf of its wrapper class, so an int 5 becomes an Integer. 'L'
// is handled by the caller and 'V' refused by Accepts, which leaves 'D' for the default.
Object Boxed(JNIEnv* env, const RawValue& raw) {
    const KnownClasses& k = KnownClasses::Get(env);
    const KnownClasses::Box* box = nullptr;
    switch (raw.code) {
        case 'Z':
            box = &k.boxBoolean;
            break;
        case 'B':
            box = &k.boxByte;
            break;
        case 'C':
            box = &k.boxChar;
            break;
        case 'S':
            box = &k.boxShort;
            break;
        case 'I':
            box = &k.boxInt;
            break;
        case 'J':
            box = &k.boxLong;
            break;
        case 'F':
            box = &k.boxFloat;
            break;
        default:
            box = &k.boxDouble;
            break;
    }
    // valueOf takes one argument, so the address of the single jvalue serves as the argument
    // array.
    LocalRef<jobject> boxed(env, env->CallStaticObjectMethodA(box->cls, box->valueOf, &raw.value));
    // Boxing can allocate and so can throw; the check must come before the result is used.
    PendingException::Check(env, "java.lang boxing", "valueOf");
    // The handle takes a global reference of its own, so the local one may be deleted on return.
    return Object::FromRef(env, boxed.get());
}

// Converts a raw result that Accepts<R> allowed.
template <class R>
R FromRaw(JNIEnv* env, const RawValue& raw) {
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (std::is_same_v<R, Text>) {
        // A null String becomes an absent value, which keeps it distinct from an empty one.
        if (raw.value.l == nullptr)
            return std::nullopt;
        return JavaString::ToUtf8(env, static_cast<jstring>(raw.value.l));
    } else if constexpr (std::is_same_v<R, bool>) {
        return raw.value.z != JNI_FALSE;
    } else if constexpr (std::is_same_v<R, std::int8_t>) {
        return static_cast<std::int8_t>(raw.value.b);
    } else if constexpr (std::is_same_v<R, std::int32_t> || std::is_same_v<R, std::int64_t> ||
                         std::is_same_v<R, double>) {
        return Integral<R>(raw);
    } else if constexpr (std::is_same_v<R, Object>) {
        return Object::FromRef(env, raw.value.l);
    } else if constexpr (std::is_same_v<R, Bytes>) {
        // A null array gives an absent value, an array of length 0 a present but empty vector.
        if (raw.value.l == nullptr)
            return std::nullopt;
        auto array = static_cast<jbyteArray>(raw.value.l);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(env->GetArrayLength(array)));
        // Copies the bits unchanged into unsigned bytes: a Java byte of -1 arrives as 255.
        env->GetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                                reinterpret_cast<jbyte*>(bytes.data()));
        return bytes;
    } else if constexpr (std::is_same_v<R, AnyObject>) {
        // A null reference ends up as a null Object inside the AnyObject, not as an error.
        if (raw.code == 'L')
            return AnyObject(Object::FromRef(env, raw.value.l));
        return AnyObject(Boxed(env, raw));
    }
}

// One method call: target null for a static one.
template <class R>
R CallMethod(JNIEnv* env, ClassInfo& cls, jobject target, std::string_view name, Args args) {
    // Declared first so that it is destroyed last, after the result below has been converted.
    detail::ArgLocals locals(env, args, detail::Calls::FrameCapacity(args));
    // A null target asks for a static method. Callers with an object pass its global reference,
    // which is not null.
    const detail::MethodInfo& method = cls.Method(env, target == nullptr, name, args);
    RequireResult<R>(cls, method.display, method.result);
    // Up to 24 arguments need no heap allocation; a call with 25 uses the vector. The array starts
    // uninitialized.
    std::array<jvalue, 24> small;
    std::vector<jvalue> large;
    jvalue* values = small.data();
    if (args.size() > small.size()) {
        large.resize(args.size());
        values = large.data();
    }
    locals.Track(values);
    // The declared parameter codes steer the conversion, so it can run only after the method has
    // been chosen.
    detail::Calls::ConvertArgs(env, method.params, args, values);
    const RawValue raw = detail::Calls::Invoke(env, cls, target, name, method, values);
    // For other codes the union holds a primitive, which must not be treated as a reference.
    if (raw.code == 'L')
        locals.TrackResult(raw.value.l);
    // The returned value is built before locals is destroyed. Text and Bytes are copied out and an
    // Object holds its own global reference, so nothing returned depends on a local.
    return FromRaw<R>(env, raw);
}

template <class R>
R ReadField(JNIEnv* env, ClassInfo& cls, jobject target, std::string_view name) {
    // Frees the reference read from the field on return, by which time FromRaw has copied it or
    // made it global.
    LocalFrame frame(env, 8);
    const detail::FieldInfo& field = cls.Field(env, target == nullptr, name);
    // The prefix makes the error speak of "field count" rather than just "count".
    RequireResult<R>(cls, "field " + std::string(name), field.type);
    const RawValue raw = detail::Calls::ReadField(env, cls, target, name, field);
    return FromRaw<R>(env, raw);
}

}  // namespace

// A Class has no object to call on, so the target is null and only static methods are looked up.
template <class R>
R Class::CallStaticWith(std::string_view method, Args args) const {
    return CallMethod<R>(Vm::Env(), *info_, nullptr, method, args);
}

template <class R>
R Class::GetStatic(std::string_view field) const {
    return ReadField<R>(Vm::Env(), *info_, nullptr, field);
}

template <class R>
R Object::CallWith(std::string_view method, Args args) const {
    // Throws for a null handle before the VM is asked for anything. The reference stays valid
    // because this handle shares ownership of the state.
    const detail::ObjectState& state = Require(method);
    JNIEnv* env = Vm::Env();
    return CallMethod<R>(env, state.Class(env), state.get(), method, args);
}

template <class R>
R Object::CallStaticWith(std::string_view method, Args args) const {
    const detail::ObjectState& state = Require(method);
    JNIEnv* env = Vm::Env();
    // The null target selects a static method; the object only determines in which class the
    // search is made.
    return CallMethod<R>(env, state.Class(env), nullptr, method, args);
}

template <class R>
R Object::Get(std::string_view field) const {
    const detail::ObjectState& state = Require(field);
    JNIEnv* env = Vm::Env();
    return ReadField<R>(env, state.Class(env), state.get(), field);
}

template <class R>
R Object::GetStatic(std::string_view field) const {
    const detail::ObjectState& state = Require(field);
    JNIEnv* env = Vm::Env();
    // As in CallStaticWith, the object contributes its class and is not itself read.
    return ReadField<R>(env, state.Class(env), nullptr, field);
}

// The template bodies are visible only in this source file, so other files can link only against
// the instantiations made here. A result type left out of the list compiles elsewhere but fails at
// link time.
#define AOT_JAVA_DEFINE_CALL(R)                                        \
    template R Class::CallStaticWith<R>(std::string_view, Args) const; \
    template R Object::CallWith<R>(std::string_view, Args) const;      \
    template R Object::CallStaticWith<R>(std::string_view, Args) const;
// Separate from the call list because a field cannot have the type void.
#define AOT_JAVA_DEFINE_FIELD(R)                            \
    template R Class::GetStatic<R>(std::string_view) const; \
    template R Object::Get<R>(std::string_view) const;      \
    template R Object::GetStatic<R>(std::string_view) const;

// Must follow the definitions above: an explicit instantiation needs the template body to be
// visible.
AOT_JAVA_CALL_RESULTS(AOT_JAVA_DEFINE_CALL)
AOT_JAVA_FIELD_RESULTS(AOT_JAVA_DEFINE_FIELD)

}  // namespace java
