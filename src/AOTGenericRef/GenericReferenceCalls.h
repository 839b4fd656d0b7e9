// GenericReferenceCalls: one use of each typed form of the Java bridge that game code needs.
//
// The hot-update code calls the Java bridge's templates (CallStatic<R>, Call<R>, GetStatic<R>,
// Get<R>) with result types of its own choosing; these groups use each form once in the
// precompiled layer so that a compiled form of each is present there. Every result is
// discarded and nothing is logged. Each group throws at its first failing call (a Java
// exception, a missing method, no JVM) and releases every Java handle it opened on the way.
// Main thread only.
//
//   GenericReferenceCalls::RunAll(/*holderForms=*/false);   // never throws
#pragma once

namespace aot {

class GenericReferenceCalls {
  public:
    GenericReferenceCalls() = delete;

    // Static methods and fields of "java.lang.System". With `holderForms`, also static
    // "toString" as int and as long.
    static void JavaSystem(bool holderForms);
    // Static and instance methods and fields on a new "java.lang.Object". With
    // `holderForms`, also a second static "byteValue" as byte, without arguments.
    static void JavaObject(bool holderForms);
    // The engine's Java player class's "currentActivity" and, when there is one, calls on it.
    static void PlayerActivity();
    // An instance of the engine's root object type, made through the generic creation form.
    static void RootObject();

    // The three Java groups inside one guard (the first failing call ends all three), then
    // the root-object group inside a guard of its own. Swallows every failure.
    static void RunAll(bool holderForms) noexcept;
};

}  // namespace aot
