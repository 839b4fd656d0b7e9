/*
 * Carries out a bridge call once the member is known: C++ arguments become jvalues, the JNI
 * function for the declared type letter runs, and a pending Java exception becomes a C++ one
 * before the result is used. Invoke and ReadField expect a MethodInfo or FieldInfo that ClassInfo
 * has already resolved, and Invoke expects arguments that ConvertArgs filled from the same
 * method's parameter codes. WriteField and Construct do the whole sequence themselves, within a
 * LocalFrame of their own. Object results are local references, so whoever opened the frame must
 * turn them into something lasting before it closes.
 */
#include "java/Calls.h"

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "java/Errors.h"
#include "java/JavaString.h"
#include "java/KnownClasses.h"
#include "java/LocalFrame.h"
#include "java/LocalRef.h"
#include "java/ObjectState.h"
#include "java/PendingException.h"

namespace java::detail {
namespace {

// Writes a number into the jvalue member that the declared type reads. jvalue is a union, so the
// choice follows the Java type and not the C++ one: an int32_t 7 for a long parameter (code 'J')
// has to go to out.j, because out.i would set only half of the eight bytes that JNI reads.
// ClassInfo::Fits must have accepted the value for this code first, so the casts only widen and
// 'D' is the one letter left for default.
template <class T>
void Store(T value, char code, jvalue& out) {
    switch (code) {
        case 'Z':
            out.z = static_cast<jboolean>(value);
            break;
        case 'B':
            out.b = static_cast<jbyte>(value);
            break;
        case 'C':
            out.c = static_cast<jchar>(value);
            break;
        case 'S':
            out.s = static_cast<jshort>(value);
            break;
        case 'I':
            out.i = static_cast<jint>(value);
            break;
        case 'J':
            out.j = static_cast<jlong>(value);
            break;
        case 'F':
            out.f = static_cast<jfloat>(value);
            break;
        default:
            out.d = static_cast<jdouble>(value);
            break;
    }
}

// Builds a String[] and returns its local reference, which the caller's frame or ArgLocals frees.
// An empty vector gives an array of length 0, not a Java null.
jobject NewStringArray(JNIEnv* env, const Arg& texts) {
    const KnownClasses& k = KnownClasses::Get(env);
    const std::size_t count = texts.textCount();
    // jsize is a signed 32-bit type, so a count above 2147483647 would not survive the casts
    // below.
    if (count > static_cast<std::size_t>(std::numeric_limits<jsize>::max())) {
        throw JavaError("a list of " + std::to_string(count) +
                        " texts is longer than a Java array can be");
    }
    jobjectArray array = env->NewObjectArray(static_cast<jsize>(count), k.string, nullptr);
    PendingException::Check(env, "java.lang.String[]", "new");
    for (std::size_t i = 0; i < count; ++i) {
        const std::optional<std::string_view> text = texts.textAt(i);
        if (!text)
            continue;  // the new array's elements are null already
        // Released at the end of each pass, so a list of 10000 texts holds one element local at a
        // time and not 10000.
        LocalRef<jstring> element = JavaString::FromUtf8(env, *text);
        env->SetObjectArrayElement(array, static_cast<jsize>(i), element.get());
        PendingException::Check(env, "java.lang.String[]", "set");
    }
    return array;
}

}  // namespace

// Needs codes and out to have at least args.size() entries, since neither length is checked.
// Numbers follow the declared code through Store, while references ignore it. The String and
// String[] locals made here are the caller's to free; an Object argument only lends its own
// reference, which must not be deleted with them, and so ArgLocals::Made leaves it out.
void Calls::ConvertArgs(JNIEnv* env, const std::vector<char>& codes, Args args, jvalue* out) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Arg& arg = args[i];
        const char code = codes[i];
        out[i] = jvalue{};
        switch (arg.kind()) {
            case Arg::Kind::Null:
            case Arg::Kind::NullString:
            case Arg::Kind::NullStringArray:
                out[i].l = nullptr;
                break;
            case Arg::Kind::String:
                // Freed by the caller's frame.
                out[i].l = JavaString::FromUtf8(env, arg.text()).release();
                break;
            case Arg::Kind::StringArray:
                out[i].l = NewStringArray(env, arg);
                break;
            case Arg::Kind::Object:
                out[i].l = arg.object().get();
                break;
            case Arg::Kind::Int:
                Store(arg.intValue(), code, out[i]);
                break;
            case Arg::Kind::Long:
                Store(arg.longValue(), code, out[i]);
                break;
            case Arg::Kind::Bool:
                Store(arg.boolValue(), code, out[i]);
                break;
            case Arg::Kind::Double:
                Store(arg.doubleValue(), code, out[i]);
                break;
            case Arg::Kind::Byte:
                Store(arg.byteValue(), code, out[i]);
                break;
        }
    }
}

// A null target selects the static form, called on cls. With a target the call is virtual, so an
// override in the object's own class runs even if the method was resolved on a base class. The JNI
// function must match the declared result: an int method sets raw.code to 'I' and fills v.i, and
// the caller reads that member. Classes and arrays share the Object form in default.
RawValue Calls::Invoke(JNIEnv* env, const ClassInfo& cls, jobject target, std::string_view name,
                       const MethodInfo& method, const jvalue* args) {
    RawValue raw;
    raw.code = method.result.code;
    jmethodID id = method.id;
    jclass c = cls.get();
    jvalue& v = raw.value;
    const bool isStatic = target == nullptr;
    switch (raw.code) {
        case 'V':
            isStatic ? env->CallStaticVoidMethodA(c, id, args)
                     : env->CallVoidMethodA(target, id, args);
            break;
        case 'Z':
            v.z = isStatic ? env->CallStaticBooleanMethodA(c, id, args)
                           : env->CallBooleanMethodA(target, id, args);
            break;
        case 'B':
            v.b = isStatic ? env->CallStaticByteMethodA(c, id, args)
                           : env->CallByteMethodA(target, id, args);
            break;
        case 'C':
            v.c = isStatic ? env->CallStaticCharMethodA(c, id, args)
                           : env->CallCharMethodA(target, id, args);
            break;
        case 'S':
            v.s = isStatic ? env->CallStaticShortMethodA(c, id, args)
                           : env->CallShortMethodA(target, id, args);
            break;
        case 'I':
            v.i = isStatic ? env->CallStaticIntMethodA(c, id, args)
                           : env->CallIntMethodA(target, id, args);
            break;
        case 'J':
            v.j = isStatic ? env->CallStaticLongMethodA(c, id, args)
                           : env->CallLongMethodA(target, id, args);
            break;
        case 'F':
            v.f = isStatic ? env->CallStaticFloatMethodA(c, id, args)
                           : env->CallFloatMethodA(target, id, args);
            break;
        case 'D':
            v.d = isStatic ? env->CallStaticDoubleMethodA(c, id, args)
                           : env->CallDoubleMethodA(target, id, args);
            break;
        default:
            v.l = isStatic ? env->CallStaticObjectMethodA(c, id, args)
                           : env->CallObjectMethodA(target, id, args);
            break;
    }
    // Comes before raw is returned, since the value of a call that threw means nothing and most
    // JNI functions may not be called with an exception pending.
    PendingException::Check(env, cls.name(), name);
    return raw;
}

// Works like Invoke without arguments: a null target reads the static field, and raw.code tells
// which jvalue member was set.
RawValue Calls::ReadField(JNIEnv* env, const ClassInfo& cls, jobject target, std::string_view name,
                          const FieldInfo& field) {
    RawValue raw;
    raw.code = field.type.code;
    jfieldID id = field.id;
    jclass c = cls.get();
    jvalue& v = raw.value;
    const bool isStatic = target == nullptr;
    switch (raw.code) {
        case 'Z':
            v.z = isStatic ? env->GetStaticBooleanField(c, id) : env->GetBooleanField(target, id);
            break;
        case 'B':
            v.b = isStatic ? env->GetStaticByteField(c, id) : env->GetByteField(target, id);
            break;
        case 'C':
            v.c = isStatic ? env->GetStaticCharField(c, id) : env->GetCharField(target, id);
            break;
        case 'S':
            v.s = isStatic ? env->GetStaticShortField(c, id) : env->GetShortField(target, id);
            break;
        case 'I':
            v.i = isStatic ? env->GetStaticIntField(c, id) : env->GetIntField(target, id);
            break;
        case 'J':
            v.j = isStatic ? env->GetStaticLongField(c, id) : env->GetLongField(target, id);
            break;
        case 'F':
            v.f = isStatic ? env->GetStaticFloatField(c, id) : env->GetFloatField(target, id);
            break;
        case 'D':
            v.d = isStatic ? env->GetStaticDoubleField(c, id) : env->GetDoubleField(target, id);
            break;
        default:
            v.l = isStatic ? env->GetStaticObjectField(c, id) : env->GetObjectField(target, id);
            break;
    }
    // A static read initialises the class, whose initialiser may throw.
    PendingException::Check(env, cls.name(), name);
    return raw;
}

// Resolves the field, checks the value, converts it and stores it. Unlike in Invoke, isStatic
// alone picks the form, so target must be a real object whenever it is false.
void Calls::WriteField(JNIEnv* env, ClassInfo& cls, jobject target, bool isStatic,
                       std::string_view name, const Arg& value) {
    LocalFrame frame(env, 8);
    const FieldInfo& field = cls.Field(env, isStatic, name);
    // JNI's setters do not convert or check types, so a misfit has to stop here. An int fits a
    // long field by widening, but a double is refused for a float field, as Fits takes a double
    // for 'D' alone.
    if (!ClassInfo::Fits(env, value, field.type.code, field.typeClass.get())) {
        throw NoSuchMember(cls.name(), "field " + std::string(name),
                           "it is of type " + field.type.name + ", which a " +
                               ClassInfo::KindName(env, value) + " cannot be stored in");
    }
    // ConvertArgs works on lists, so the value goes through as a list of one, with the field's
    // type code in the place of a parameter code.
    const std::array<Arg, 1> args{value};
    jvalue v{};
    ConvertArgs(env, {field.type.code}, args, &v);
    jfieldID id = field.id;
    jclass c = cls.get();
    switch (field.type.code) {
        case 'Z':
            isStatic ? env->SetStaticBooleanField(c, id, v.z)
                     : env->SetBooleanField(target, id, v.z);
            break;
        case 'B':
            isStatic ? env->SetStaticByteField(c, id, v.b) : env->SetByteField(target, id, v.b);
            break;
        case 'C':
            isStatic ? env->SetStaticCharField(c, id, v.c) : env->SetCharField(target, id, v.c);
            break;
        case 'S':
            isStatic ? env->SetStaticShortField(c, id, v.s) : env->SetShortField(target, id, v.s);
            break;
        case 'I':
            isStatic ? env->SetStaticIntField(c, id, v.i) : env->SetIntField(target, id, v.i);
            break;
        case 'J':
            isStatic ? env->SetStaticLongField(c, id, v.j) : env->SetLongField(target, id, v.j);
            break;
        case 'F':
            isStatic ? env->SetStaticFloatField(c, id, v.f) : env->SetFloatField(target, id, v.f);
            break;
        case 'D':
            isStatic ? env->SetStaticDoubleField(c, id, v.d) : env->SetDoubleField(target, id, v.d);
            break;
        default:
            isStatic ? env->SetStaticObjectField(c, id, v.l) : env->SetObjectField(target, id, v.l);
            break;
    }
    PendingException::Check(env, cls.name(), name);
}

// The frame opens first because both the constructor lookup and the conversion create locals;
// three arguments reserve 8 + 2 * 3 = 14 of them. ctor refers into the cache of cls, which the
// shared_ptr keeps alive until the call is over.
Object Calls::Construct(JNIEnv* env, std::shared_ptr<ClassInfo> cls, Args args) {
    LocalFrame frame(env, FrameCapacity(args));
    const MethodInfo& ctor = cls->Constructor(env, args);
    std::vector<jvalue> values(args.size());
    ConvertArgs(env, ctor.params, args, values.data());
    jobject obj = env->NewObjectA(cls->get(), ctor.id, values.data());
    PendingException::Check(env, cls->name(), "<init>");
    // obj is a local of this frame, so it has to be wrapped before the frame closes. cls can be
    // moved away now, as its name was last needed in the check above.
    return ObjectState::Wrap(env, obj, std::move(cls));
}

}  // namespace java::detail
