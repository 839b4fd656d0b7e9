#include "java/PendingException.h"

#include "java/Errors.h"
#include "java/JavaString.h"
#include "java/KnownClasses.h"
#include "java/LocalFrame.h"
#include "java/LocalRef.h"

namespace java::detail {
namespace {

// The text of a String result, or nullopt (a null, or a failure that is then cleared).
std::optional<std::string> TextOf(JNIEnv* env, jobject str) {
    // The call that produced str has already run, and its result means nothing if it threw, so
    // this test precedes the null test.
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return std::nullopt;
    }
    if (str == nullptr)
        return std::nullopt;
    return JavaString::ToUtf8(env, static_cast<jstring>(str));
}

}  // namespace

PendingException::Description PendingException::Describe(JNIEnv* env, jthrowable throwable) {
    const KnownClasses& k = KnownClasses::Get(env);
    // The calls below make six locals: the class, its name, the message, the writer, the printer
    // and the trace text.
    LocalFrame frame(env, 8);
    Description d;
    LocalRef<jclass> cls(env, env->GetObjectClass(throwable));
    d.javaClass = TextOf(env, env->CallObjectMethod(cls.get(), k.classGetName))
                      .value_or("(unnamed throwable)");
    d.message = TextOf(env, env->CallObjectMethod(throwable, k.throwableGetMessage));

    // The trace is printed into a StringWriter through a PrintWriter. A failure at any step
    // returns what was gathered so far, with stackText empty.
    jobject writer = env->NewObject(k.stringWriter, k.stringWriterInit);
    if (env->ExceptionCheck() || writer == nullptr) {
        env->ExceptionClear();
        return d;
    }
    jobject printer = env->NewObject(k.printWriter, k.printWriterInit, writer);
    if (env->ExceptionCheck() || printer == nullptr) {
        env->ExceptionClear();
        return d;
    }
    env->CallVoidMethod(throwable, k.throwablePrintStackTrace, printer);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return d;
    }
    d.stackText = TextOf(env, env->CallObjectMethod(writer, k.objectToString)).value_or("");
    return d;
}

std::optional<PendingException::Description> PendingException::Take(JNIEnv* env) {
    if (!env->ExceptionCheck())
        return std::nullopt;
    // Fetched before the clear, after which the VM no longer gives it out. The local reference
    // itself stays valid.
    LocalRef<jthrowable> throwable(env, env->ExceptionOccurred());
    env->ExceptionClear();
    return Describe(env, throwable.get());
}

void PendingException::Throw(JNIEnv* env, std::string_view className, std::string_view member) {
    // Finding nothing pending is an error too, so this function throws on both paths and never
    // returns.
    std::optional<Description> d = Take(env);
    if (!d)
        throw JavaError("no Java exception pending in " + std::string(className));
    throw JavaException(className, member, std::move(d->javaClass), std::move(d->message),
                        std::move(d->stackText));
}

}  // namespace java::detail
