/*
 * Finds Java classes, methods and fields and remembers them, so that reflection is not repeated
 * for a call already seen. ForName and ForObject hand out shared ClassInfo objects from a
 * process-wide registry, and each ClassInfo keeps its own method and field caches, filled under
 * mutex_. On a miss, Resolve and ResolveField walk the reflected members and produce the JNI id
 * and type codes that Calls works with; Fits is the rule that matches arguments to declared types.
 * A failed lookup throws before anything is stored, so the next attempt starts afresh.
 */
#include "java/ClassInfo.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "java/Errors.h"
#include "java/Immortal.h"
#include "java/JavaString.h"
#include "java/KnownClasses.h"
#include "java/LocalFrame.h"
#include "java/LocalRef.h"
#include "java/ObjectState.h"
#include "java/PendingException.h"
#include "java/Vm.h"

namespace java::detail {
namespace {

constexpr jint kStaticModifier = 0x0008;

// Shared by the whole process, with mutex guarding both containers. Entries are added but not
// removed, so a ClassInfo and its global class reference stay once registered.
struct Registry {
    std::mutex mutex;
    // Classes opened by name, by dotted name.
    std::unordered_map<std::string, std::shared_ptr<ClassInfo>> byName;
    // Classes met only through objects whose name another loader's class already holds.
    std::vector<std::shared_ptr<ClassInfo>> others;
};

Registry& TheRegistry() {
    static Immortal<Registry> registry;
    return registry.get();
}

// Maps the name that Class.getName() gives to a type letter, "int" to 'I' for example. Other names
// are 'L', arrays included: an int[] is named "[I" and matches no entry. The primitive names are
// Java keywords, so no class can be mistaken for one.
char CodeOf(std::string_view typeName) {
    static constexpr struct {
        const char* name;
        char code;
    } kPrimitives[] = {{"boolean", 'Z'}, {"byte", 'B'},   {"char", 'C'},
                       {"short", 'S'},   {"int", 'I'},    {"long", 'J'},
                       {"float", 'F'},   {"double", 'D'}, {"void", 'V'}};
    for (const auto& p : kPrimitives) {
        if (typeName == p.name)
            return p.code;
    }
    return 'L';
}

// Primitive widening of the language: from may be passed where to is declared.
bool Widens(char from, char to) {
    if (from == to)
        return true;
    // Lists the letters each type may widen to. A byte does not reach char ('C'), and short and
    // char do not reach each other; boolean, double and 'L' match themselves alone.
    switch (from) {
        case 'B':
            return std::strchr("SIJFD", to) != nullptr;
        case 'S':
        case 'C':
            return std::strchr("IJFD", to) != nullptr;
        case 'I':
            return std::strchr("JFD", to) != nullptr;
        case 'J':
            return std::strchr("FD", to) != nullptr;
        case 'F':
            return to == 'D';
        default:
            return false;
    }
}

// Returns the binary name, such as "java.util.Map$Entry", or "[Ljava.lang.String;" for an array.
// The registry's keys have the same form.
std::string ClassName(JNIEnv* env, jclass cls) {
    const KnownClasses& k = KnownClasses::Get(env);
    LocalRef<jstring> name(env, static_cast<jstring>(env->CallObjectMethod(cls, k.classGetName)));
    PendingException::Check(env, "java.lang.Class", "getName");
    return JavaString::ToUtf8(env, name.get());
}

// Control characters, the space and DEL fail too. The cast matters where char is unsigned: there a
// byte such as 0xC3 passes the first test and is stopped by the second. Where char is signed it is
// negative and fails at once.
bool IsPlainAscii(std::string_view name) {
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x7F; });
}

// A class that is not there is NoSuchClass; one that is there but whose initialiser failed
// (now or on an earlier open) is a JavaException.
void ThrowIfLoadFailed(JNIEnv* env, std::string_view dotted) {
    auto pending = PendingException::Take(env);
    if (!pending)
        return;
    const std::string message = pending->message.value_or("");
    // NoClassDefFoundError stands for both cases, so its message has to tell them apart: one
    // starting with "Could not initialize" means the class exists but its initialiser failed on an
    // earlier open.
    const bool missing = pending->javaClass == "java.lang.ClassNotFoundException" ||
                         (pending->javaClass == "java.lang.NoClassDefFoundError" &&
                          !message.starts_with("Could not initialize"));
    if (missing)
        throw NoSuchClass(dotted, pending->javaClass + ": " + message);
    throw JavaException(dotted, "<clinit>", std::move(pending->javaClass),
                        std::move(pending->message), std::move(pending->stackText));
}

// Loads a class through a class loader (the application's, or the system one for names that
// FindClass's modified UTF-8 cannot carry).
LocalRef<jclass> LoadThroughLoader(JNIEnv* env, std::string_view dotted) {
    const KnownClasses& k = KnownClasses::Get(env);
    // Declared outside the branch so that the local reference is still held while loader, a plain
    // copy of it, is in use.
    LocalRef<jobject> system;
    jobject loader = Vm::ClassLoader();
    if (loader == nullptr) {
        system = LocalRef<jobject>(
            env, env->CallStaticObjectMethod(k.classLoader, k.classLoaderGetSystem));
        PendingException::Check(env, "java.lang.ClassLoader", "getSystemClassLoader");
        loader = system.get();
    }
    LocalRef<jstring> name = JavaString::FromUtf8(env, dotted);
    // loadClass takes the dotted name, unlike FindClass, and does not run the class's static
    // initialiser; that waits until a member is resolved or used.
    LocalRef<jclass> cls(env, static_cast<jclass>(env->CallObjectMethod(
                                  loader, k.classLoaderLoadClass, name.get())));
    ThrowIfLoadFailed(env, dotted);
    return cls;
}

// Prefers the application's loader when one is set, since FindClass on a thread attached from C++
// sees only what the system loader can find. FindClass serves plain names otherwise, and needs
// "java/lang/System" where the rest of this code uses dots.
LocalRef<jclass> LoadClass(JNIEnv* env, const std::string& dotted) {
    if (Vm::ClassLoader() != nullptr || !IsPlainAscii(dotted)) {
        return LoadThroughLoader(env, dotted);
    }
    std::string slashed = dotted;
    std::replace(slashed.begin(), slashed.end(), '.', '/');
    LocalRef<jclass> cls(env, env->FindClass(slashed.c_str()));
    ThrowIfLoadFailed(env, dotted);
    return cls;
}

JavaType TypeOf(JNIEnv* env, jclass type) {
    JavaType t;
    t.name = ClassName(env, type);
    t.code = CodeOf(t.name);
    return t;
}

}  // namespace

// One overload that accepts the arguments. codes and classes run in parallel, one entry per
// parameter. The classes are global references because they are compared after the LocalFrame of
// the loop pass that found them is gone.
struct ClassInfo::Candidate {
    jmethodID id = nullptr;
    std::vector<char> codes;
    std::vector<GlobalRef<jclass>> classes;
    JavaType result;
    std::string display;
};

ClassInfo::ClassInfo(std::string name, GlobalRef<jclass> cls)
    : name_(std::move(name)), cls_(std::move(cls)) {}

// Looks the name up in the registry and loads the class on a miss. "java/lang/System" and
// "java.lang.System" end up as the same key.
std::shared_ptr<ClassInfo> ClassInfo::ForName(JNIEnv* env, std::string_view name) {
    std::string dotted(name);
    std::replace(dotted.begin(), dotted.end(), '/', '.');
    if (dotted.empty() || dotted.find('\0') != std::string::npos) {
        throw NoSuchClass(dotted, "not a class name");
    }
    Registry& registry = TheRegistry();
    {
        std::lock_guard lock(registry.mutex);
        auto it = registry.byName.find(dotted);
        if (it != registry.byName.end())
            return it->second;
    }
    // Loading runs Java code (a class loader), so it happens outside the lock.
    LocalFrame frame(env, 8);
    LocalRef<jclass> cls = LoadClass(env, dotted);
    auto info = std::make_shared<ClassInfo>(dotted, GlobalRef<jclass>(env, cls.get()));
    std::lock_guard lock(registry.mutex);
    // Another thread may have registered the class in the meantime. emplace then keeps the entry
    // already there and the new info is dropped, so both threads share one ClassInfo and one set
    // of caches.
    auto [it, inserted] = registry.byName.emplace(dotted, info);
    return it->second;
}

// Finds the info for the object's runtime class. The name is not enough, as two loaders may each
// define an a.B, so IsSameObject compares the classes themselves. The first a.B met takes the
// place in byName, where ForName finds it too; one from a second loader goes to others.
std::shared_ptr<ClassInfo> ClassInfo::ForObject(JNIEnv* env, jobject obj) {
    LocalFrame frame(env, 8);
    LocalRef<jclass> cls(env, env->GetObjectClass(obj));
    // getName is a call into Java, so it comes before the lock is taken.
    std::string name = ClassName(env, cls.get());
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.byName.find(name);
    if (it != registry.byName.end() && env->IsSameObject(it->second->get(), cls.get())) {
        return it->second;
    }
    for (const auto& other : registry.others) {
        if (other->name() == name && env->IsSameObject(other->get(), cls.get()))
            return other;
    }
    auto info = std::make_shared<ClassInfo>(name, GlobalRef<jclass>(env, cls.get()));
    if (it == registry.byName.end()) {
        registry.byName.emplace(name, info);
    } else {
        registry.others.push_back(info);
    }
    return info;
}

const MethodInfo& ClassInfo::Method(JNIEnv* env, bool isStatic, std::string_view name, Args args) {
    return Member(env, isStatic ? 's' : 'i', name, args);
}

const MethodInfo& ClassInfo::Constructor(JNIEnv* env, Args args) {
    return Member(env, 'c', "<init>", args);
}

// Looks in the cache twice: first without mutex_, the quick path for repeated calls, then under
// it, since another thread may have added the member while this one waited. form ('s', 'i' or 'c')
// is part of the lookup, so a static and an instance lookup of one name stay apart. The lock is
// kept during Resolve, so two threads do not resolve the same member at once.
const MethodInfo& ClassInfo::Member(JNIEnv* env, char form, std::string_view name, Args args) {
    if (const MethodInfo* found = methods_.Find(env, form, name, args))
        return *found;
    std::lock_guard lock(mutex_);
    if (const MethodInfo* found = methods_.FindLocked(env, form, name, args))
        return *found;
    return methods_.Add(env, form, name, args, Resolve(env, form == 'c', form == 's', name, args));
}

// Keys are a form letter plus the name: a static "out" is "sout", an instance one "iout". The
// returned reference is used after the lock is released, which works because each FieldInfo sits
// behind a unique_ptr and does not move when the map grows.
const FieldInfo& ClassInfo::Field(JNIEnv* env, bool isStatic, std::string_view name) {
    // Kept per thread so that its buffer is reused and a repeated lookup need not allocate.
    thread_local std::string key;
    key.assign(isStatic ? "s" : "i");
    key += name;
    std::lock_guard lock(mutex_);
    auto it = fields_.find(key);
    if (it != fields_.end())
        return *it->second;
    auto info = std::make_unique<FieldInfo>(ResolveField(env, isStatic, name));
    return *fields_.emplace(key, std::move(info)).first->second;
}

// Decides whether value may go where a type with this code is declared, for parameters in Resolve
// and for fields in WriteField. Nothing is boxed or unboxed: an int 7 does not fit Integer or
// Object, and an Integer object does not fit int. typeClass is read for references alone.
bool ClassInfo::Fits(JNIEnv* env, const Arg& value, char code, jclass typeClass) {
    const KnownClasses& k = KnownClasses::Get(env);
    switch (value.kind()) {
        case Arg::Kind::Null:
            return code == 'L';
        // A null text is still a String, as a null String variable is in Java.
        case Arg::Kind::String:
        case Arg::Kind::NullString:
            // Assignable is enough, so a text also fits a parameter declared as Object or
            // CharSequence.
            return code == 'L' && env->IsAssignableFrom(k.string, typeClass);
        case Arg::Kind::StringArray:
        case Arg::Kind::NullStringArray:
            return code == 'L' && env->IsAssignableFrom(k.stringArray, typeClass);
        case Arg::Kind::Object: {
            if (code != 'L')
                return false;
            // The class comes from the object's own state, so an overload is chosen by that and
            // not by a declared type, as a Java compiler would do.
            jclass argClass = ObjectState::Of(value.object())->Class(env).get();
            return env->IsAssignableFrom(argClass, typeClass);
        }
        case Arg::Kind::Int:
            return Widens('I', code);
        case Arg::Kind::Long:
            return Widens('J', code);
        case Arg::Kind::Bool:
            return code == 'Z';
        case Arg::Kind::Double:
            return code == 'D';
        case Arg::Kind::Byte:
            return Widens('B', code);
    }
    return false;
}

std::string ClassInfo::KindName(JNIEnv* env, const Arg& value) {
    switch (value.kind()) {
        case Arg::Kind::Null:
            return "null";
        case Arg::Kind::NullString:
            return "String (null)";
        case Arg::Kind::NullStringArray:
            return "String[] (null)";
        case Arg::Kind::String:
            return "String";
        case Arg::Kind::StringArray:
            return "String[]";
        case Arg::Kind::Object:
            return ObjectState::Of(value.object())->Class(env).name();
        case Arg::Kind::Int:
            return "int";
        case Arg::Kind::Long:
            return "long";
        case Arg::Kind::Bool:
            return "boolean";
        case Arg::Kind::Double:
            return "double";
        case Arg::Kind::Byte:
            return "byte";
    }
    return "?";
}

// Writes the attempted call for the error message, for instance "setPrice(double)" for one double
// argument.
std::string ClassInfo::Describe(JNIEnv* env, std::string_view name, Args args) {
    std::string text(name);
    text += '(';
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += KindName(env, args[i]);
    }
    text += ')';
    return text;
}

// Chooses an overload in three steps: gather the members of that name whose parameters fit, throw
// NoSuchMember if there are none, then keep the most specific. Overloads that do not fit are still
// listed in sameName, for the message.
MethodInfo ClassInfo::Resolve(JNIEnv* env, bool isConstructor, bool isStatic, std::string_view name,
                              Args args) {
    const KnownClasses& k = KnownClasses::Get(env);
    std::vector<Candidate> fitting;
    std::vector<std::string> sameName;

    // Examines one array of reflected members. For methods it runs several times over overlapping
    // arrays, so both lists have to drop repeats.
    auto consider = [&](jobjectArray members) {
        const jsize count = env->GetArrayLength(members);
        for (jsize i = 0; i < count; ++i) {
            // One frame per member, so the locals of a class with hundreds of methods do not pile
            // up. What is kept past the pass must be a copy or a global reference.
            LocalFrame inner(env, 16);
            LocalRef<jobject> member(env, env->GetObjectArrayElement(members, i));
            if (!isConstructor) {
                LocalRef<jstring> memberName(env, static_cast<jstring>(env->CallObjectMethod(
                                                      member.get(), k.methodGetName)));
                PendingException::Check(env, name_, "reflection");
                if (JavaString::ToUtf8(env, memberName.get()) != name)
                    continue;
            }
            // Constructors count as non-static, which matches the false that Member passes as
            // isStatic for form 'c'.
            const jint modifiers =
                isConstructor ? 0 : env->CallIntMethod(member.get(), k.methodGetModifiers);
            PendingException::Check(env, name_, "reflection");
            LocalRef<jobjectArray> params(
                env, static_cast<jobjectArray>(env->CallObjectMethod(
                         member.get(), isConstructor ? k.constructorGetParameterTypes
                                                     : k.methodGetParameterTypes)));
            PendingException::Check(env, name_, "reflection");
            const jsize paramCount = env->GetArrayLength(params.get());

            Candidate c;
            c.display = std::string(name) + '(';
            // The count is compared first because fits also guards args[p] below: a member with
            // more parameters than there are arguments would otherwise index past the end.
            bool fits = paramCount == static_cast<jsize>(args.size()) &&
                        ((modifiers & kStaticModifier) != 0) == isStatic;
            // Goes through the parameters to the end even after a misfit, since display needs each
            // type's name.
            for (jsize p = 0; p < paramCount; ++p) {
                LocalRef<jclass> type(
                    env, static_cast<jclass>(env->GetObjectArrayElement(params.get(), p)));
                JavaType t = TypeOf(env, type.get());
                c.display += (p > 0 ? ", " : "") + t.name;
                if (fits && Fits(env, args[static_cast<std::size_t>(p)], t.code, type.get())) {
                    c.codes.push_back(t.code);
                    c.classes.emplace_back(env, type.get());
                } else {
                    fits = false;
                }
            }
            c.display += ')';
            if ((modifiers & kStaticModifier) != 0)
                c.display = "static " + c.display;
            // An override and the method it overrides read the same, so a signature is listed
            // once.
            if (std::find(sameName.begin(), sameName.end(), c.display) == sameName.end()) {
                sameName.push_back(c.display);
            }
            if (!fits)
                continue;
            // The VM initialises the class here when no one has yet (a class from a loader);
            // a failing initialiser is this call's exception.
            c.id = env->FromReflectedMethod(member.get());
            PendingException::Check(env, name_, name);
            // A public method turns up in getMethods and again in getDeclaredMethods with the same
            // id; the second is skipped.
            if (std::any_of(fitting.begin(), fitting.end(),
                            [&](const Candidate& f) { return f.id == c.id; })) {
                continue;
            }
            if (isConstructor) {
                // JNI treats a constructor as a void method. Construct takes the new object from
                // NewObjectA and does not read this.
                c.result = {'V', "void"};
            } else {
                LocalRef<jclass> result(env, static_cast<jclass>(env->CallObjectMethod(
                                                 member.get(), k.methodGetReturnType)));
                PendingException::Check(env, name_, "reflection");
                c.result = TypeOf(env, result.get());
            }
            fitting.push_back(std::move(c));
        }
    };

    LocalFrame frame(env, 16);
    if (isConstructor) {
        // Constructors are not inherited, so the class's own list is enough; it includes the
        // private ones.
        LocalRef<jobjectArray> all(env, static_cast<jobjectArray>(env->CallObjectMethod(
                                            cls_.get(), k.classGetDeclaredConstructors)));
        PendingException::Check(env, name_, "getDeclaredConstructors");
        consider(all.get());
    } else {
        // Public members first (inherited ones and interfaces' included), then what each
        // class up the chain declares itself, which adds the non-public ones.
        LocalRef<jobjectArray> all(
            env, static_cast<jobjectArray>(env->CallObjectMethod(cls_.get(), k.classGetMethods)));
        PendingException::Check(env, name_, "getMethods");
        consider(all.get());
        // A local copy of the class reference, so the loop can release each level in the same way
        // without touching cls_.
        LocalRef<jclass> level(env, static_cast<jclass>(env->NewLocalRef(cls_.get())));
        while (level) {
            LocalRef<jobjectArray> declared(env, static_cast<jobjectArray>(env->CallObjectMethod(
                                                     level.get(), k.classGetDeclaredMethods)));
            PendingException::Check(env, name_, "getDeclaredMethods");
            consider(declared.get());
            // GetSuperclass gives null for java.lang.Object and for an interface, which ends the
            // loop.
            level = LocalRef<jclass>(env, env->GetSuperclass(level.get()));
        }
    }

    const std::string wanted = Describe(env, name, args);
    if (fitting.empty()) {
        std::string detail = sameName.empty() ? "no method of that name" : "declared are ";
        for (std::size_t i = 0; i < sameName.size(); ++i) {
            detail += (i > 0 ? "; " : "") + sameName[i];
        }
        throw NoSuchMember(name_, wanted, detail);
    }

    // The most specific one wins, as in the language: its every parameter fits the others'.
    auto atLeastAsSpecific = [&](const Candidate& a, const Candidate& b) {
        // For an argument 7 with f(long) and f(double), 'J' widens to 'D' but not back, so f(long)
        // is the more specific. At one position the candidates are all references or all
        // primitives, since an argument fits only one of the two sorts.
        for (std::size_t p = 0; p < a.codes.size(); ++p) {
            if (a.codes[p] == 'L' && b.codes[p] == 'L') {
                if (!env->IsAssignableFrom(a.classes[p].get(), b.classes[p].get()))
                    return false;
            } else if (!Widens(a.codes[p], b.codes[p])) {
                return false;
            }
        }
        return true;
    };
    const Candidate* best = nullptr;
    // Candidates with equal parameters pass the test in both directions, so the first one listed
    // wins. The walk goes upward, which puts a subclass's method before the one it overrides.
    for (const Candidate& c : fitting) {
        if (std::all_of(fitting.begin(), fitting.end(),
                        [&](const Candidate& o) { return atLeastAsSpecific(c, o); })) {
            best = &c;
            break;
        }
    }
    // Reached when no candidate is at least as specific as the rest: (int, long) and (long, int)
    // called with two ints, or an untyped null offered to both String and Integer. A null
    // java::Text would settle the latter, as it fits String alone.
    if (best == nullptr) {
        std::string detail = "ambiguous between ";
        for (std::size_t i = 0; i < fitting.size(); ++i) {
            detail += (i > 0 ? " and " : "") + fitting[i].display;
        }
        throw NoSuchMember(name_, wanted, detail);
    }
    MethodInfo info;
    info.id = best->id;
    info.params = best->codes;
    info.result = best->result;
    info.display = best->display;
    return info;
}

// Takes the first field of that name, trying public ones, inherited included, before those each
// class declares. The type found is recorded but not compared with a value; WriteField does that.
FieldInfo ClassInfo::ResolveField(JNIEnv* env, bool isStatic, std::string_view name) {
    const KnownClasses& k = KnownClasses::Get(env);
    LocalFrame frame(env, 16);

    // Looks for the field in one array of reflected fields; true when found.
    auto search = [&](jobjectArray fields, FieldInfo& out) {
        const jsize count = env->GetArrayLength(fields);
        for (jsize i = 0; i < count; ++i) {
            LocalFrame inner(env, 8);
            LocalRef<jobject> field(env, env->GetObjectArrayElement(fields, i));
            LocalRef<jstring> fieldName(
                env, static_cast<jstring>(env->CallObjectMethod(field.get(), k.fieldGetName)));
            PendingException::Check(env, name_, "reflection");
            if (JavaString::ToUtf8(env, fieldName.get()) != name)
                continue;
            const jint modifiers = env->CallIntMethod(field.get(), k.fieldGetModifiers);
            PendingException::Check(env, name_, "reflection");
            // A field of the right name but the wrong form ends the search with an error, whereas
            // Resolve passes over such methods and looks on.
            if (((modifiers & kStaticModifier) != 0) != isStatic) {
                throw NoSuchMember(
                    name_, std::string(isStatic ? "static " : "") + "field " + std::string(name),
                    isStatic ? "the field is an instance field" : "the field is static");
            }
            LocalRef<jclass> type(
                env, static_cast<jclass>(env->CallObjectMethod(field.get(), k.fieldGetType)));
            PendingException::Check(env, name_, "reflection");
            out.type = TypeOf(env, type.get());
            // Global, because the local type ends with this pass while the FieldInfo is cached and
            // its class is needed by later writes.
            out.typeClass = GlobalRef<jclass>(env, type.get());
            out.id = env->FromReflectedField(field.get());
            PendingException::Check(env, name_, name);
            return true;
        }
        return false;
    };

    FieldInfo info;
    LocalRef<jobjectArray> publicFields(
        env, static_cast<jobjectArray>(env->CallObjectMethod(cls_.get(), k.classGetFields)));
    PendingException::Check(env, name_, "getFields");
    if (search(publicFields.get(), info))
        return info;
    // Searches from the class upward, so a field declared lower down hides one of the same name in
    // a superclass.
    LocalRef<jclass> level(env, static_cast<jclass>(env->NewLocalRef(cls_.get())));
    while (level) {
        LocalRef<jobjectArray> declared(env, static_cast<jobjectArray>(env->CallObjectMethod(
                                                 level.get(), k.classGetDeclaredFields)));
        PendingException::Check(env, name_, "getDeclaredFields");
        if (search(declared.get(), info))
            return info;
        level = LocalRef<jclass>(env, env->GetSuperclass(level.get()));
    }
    throw NoSuchMember(name_, std::string(isStatic ? "static " : "") + "field " + std::string(name),
                       "no field of that name");
}

}  // namespace java::detail
